// vexa_mail_demo_setup: the demo set-up of scripts/run. Enters one connection for an
// embedded Firebird database in the mail service's settings (or brings the existing one
// back to the demo values) and makes the main threads look for work every two seconds.
//   vexa_mail_demo_setup <database file> [<command port>]
// Exit code 0 on success, 1 with the message on stderr.
#include <cstdio>
#include <exception>
#include <string>

#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionItem.h"
#include "mailservice/settings/ConnectionsList.h"
#include "platform/service/ProgramArgs.h"

namespace {

void setUp(const std::string& aDatabase, int aPort) {
    vexa::MailService_Common_Settings_Transaction([&] {
        auto settings = vexa::MailService_Common_Settings(false);
        settings->SetMainThreadIntervalMSec(2000);
        if (aPort > 0) settings->SetRemoteServicePort(aPort);
        auto& connections = settings->GetConnections();
        const int index = connections.IndexOfConnection(aDatabase);
        auto connection = index >= 0 ? connections.Items(index) : connections.AddItem();
        connection->SetConnectionName("VEXA Demo");
        connection->SetDatabaseFileName(aDatabase);
        connection->SetServerName("");  // embedded engine
        connection->SetUserName("SYSDBA");
        connection->SetPassword("");
        connection->SetRole("");
        connection->SetSendIntervalMinutes(1);
        connection->SetReceiveIntervalMinutes(1);
        connection->SetLockCount(0);
        connection->SetBrokerServerName("");
        connection->SetBrokerServerPort(0);
        settings->Save();
    });
}

}  // namespace

int main(int argc, char** argv) {
    vexa::platform::ProgramArgs::Set(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: vexa_mail_demo_setup <database file> [<command port>]\n");
        return 2;
    }
    try {
        setUp(argv[1], argc == 3 ? std::stoi(argv[2]) : 0);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexa_mail_demo_setup: %s\n", e.what());
        return 1;
    }
}
