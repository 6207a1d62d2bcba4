// A service program stand-in for the registration list's tests: it works on the
// guardian's registration list from a process of its own.
//   vexa_test_registrant register NAME GUID STATE PROPERTIES   (then writes its version)
//   vexa_test_registrant unregister GUID
//   vexa_test_registrant churn COUNT
//       registers, versions and unregisters COUNT entries ({00000000-0000-0000-0000-
//       0000000000NN}, name "Churn NN", properties NN) one after the other
//   vexa_test_registrant dump
//       prints each entry as read by the guardian's build: GUID|name|state|properties
// The framework's REMOTE_MACHINE switch may follow. Exit code 0 on success, 1 with the
// message on stderr on failure.
#include <cstdio>
#include <iostream>
#include <string>

#include "framework/core/Format.h"
#include "framework/registration/CommonSettingsFactory.h"
#include "framework/servicehelper/ServiceHelper.h"
#include "platform/service/ProgramArgs.h"

namespace {

using vexa::TVEXA_Services_ServiceHelper;

std::string churnGuid(int n) {
    char text[64];
    std::snprintf(text, sizeof text, "{00000000-0000-0000-0000-0000000000%02X}", n);
    return text;
}

int run(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "register" && argc >= 6) {
        TVEXA_Services_ServiceHelper::RegisterServiceInGuardian(argv[2], argv[3], std::stoi(argv[4]),
                                                                std::stoi(argv[5]));
        TVEXA_Services_ServiceHelper::UpdateServiceVersionInGuardian(argv[3]);
        return 0;
    }
    if (command == "unregister" && argc >= 3) {
        TVEXA_Services_ServiceHelper::UnregisterServiceFromGuardian(argv[2]);
        return 0;
    }
    if (command == "churn" && argc >= 3) {
        const int count = std::stoi(argv[2]);
        for (int n = 0; n < count; ++n) {
            const std::string guid = churnGuid(n % 256);
            TVEXA_Services_ServiceHelper::RegisterServiceInGuardian("Churn " + std::to_string(n % 256), guid, 1,
                                                                    n % 256);
            TVEXA_Services_ServiceHelper::UpdateServiceVersionInGuardian(guid);
            if (n % 3 == 2) TVEXA_Services_ServiceHelper::UnregisterServiceFromGuardian(guid);
        }
        return 0;
    }
    if (command == "dump") {
        auto settings = vexa::GuardianServices_Common_Settings(true);
        auto items = settings->GetServiceItems();
        for (int i = 0; i < items->Count(); ++i) {
            auto item = items->GetItem(i);
            std::cout << vexa::GuidToString(item->GetServiceGUID()) << '|' << item->GetServiceName() << '|'
                      << item->GetState() << '|' << item->GetProperties() << '\n';
        }
        return 0;
    }
    std::cerr << "usage: vexa_test_registrant register|unregister|churn|dump ...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    vexa::platform::ProgramArgs::Set(argc, argv);
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
