/*
 * Maintains the service's entry in the guardian's list and resets running flags in the mail
 * settings. The class methods pass the fixed identity constants to the service helper, while
 * ClearLeftoverRunningBits works on the common settings and their connections. At service start
 * the entry is registered before its version is written, and the flags are cleared before any
 * thread starts.
 */
#include "mailservice/service/MailServiceRegistration.h"

#include "framework/servicehelper/ServiceHelper.h"
#include "mailservice/service/MailServiceIdentity.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionItem.h"
#include "mailservice/settings/ConnectionsList.h"

namespace vexa {

void TVEXA_MailServiceRegistration::RegisterService() {
    TVEXA_Services_ServiceHelper::RegisterServiceInGuardian(kMailServiceName, kMailServiceGUID,
                                                            kMailServiceNewEntryState, kMailServiceProperties);
}

void TVEXA_MailServiceRegistration::UnRegisterService() {
    TVEXA_Services_ServiceHelper::UnregisterServiceFromGuardian(kMailServiceGUID);
}

void TVEXA_MailServiceRegistration::UpdateVersionInfo() {
    TVEXA_Services_ServiceHelper::UpdateServiceVersionInGuardian(kMailServiceGUID);
}

void ClearLeftoverRunningBits() {
    constexpr std::int64_t workerBits = ConnectionStateSendWorker | ConnectionStateReceiveWorker;
    MailService_Common_Settings_Transaction([&] {
        auto settings = MailService_Common_Settings(false);
        // Masking with the complement drops only the running bits; other state bits stay, and a
        // state without them is not set again.
        if ((settings->GetMainThreadState() & MailServiceRunningState) != 0)
            settings->SetMainThreadState(settings->GetMainThreadState() & ~MailServiceRunningState);
        TConnectionsList& connections = settings->GetConnections();
        for (int i = 0; i < connections.Count(); ++i) {
            auto connection = connections.Items(i);
            if ((connection->GetState() & workerBits) != 0) connection->SetState(connection->GetState() & ~workerBits);
        }
        // One save after the loop covers the common state and all connections, and it runs even
        // when no bit was set.
        settings->Save();
    });
}

}  // namespace vexa
