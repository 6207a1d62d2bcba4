#include "mailservice/command/MailServiceClient.h"

#include "mailservice/command/MailServiceClientThreads.h"
#include "mailservice/core/Exceptions.h"
#include "mailservice/settings/CommonSettingsFactory.h"

namespace vexa {

namespace {

// What every operation takes from its request after the end.
struct TOutcome {
    bool raised = false;
    std::string message;

    void take(const TVexa_Services_CustomServiceThread& t) {
        if (t.ExceptionRaised()) {
            raised = true;
            message = t.ExceptionMessage();
        }
    }
    void raiseIfFailed() const {
        if (raised) throw EVexaMailServiceServiceException(message);
    }
};

}  // namespace

TVEXA_MailService_Client::TVEXA_MailService_Client() { SetConnectionTimeOut(DefaultConnectionTimeOut); }

bool TVEXA_MailService_Client::IsMailServiceRunning() {
    return MailService_Common_Settings(true)->GetMailServiceRunning();
}

std::unique_ptr<TVEXA_MailService_Client> TVEXA_MailService_Client::CreateService(const std::string& aServer,
                                                                                  std::int32_t aPort) {
    if (!IsMailServiceRunning()) throw EVexaMailServiceClientException(UnavailableText);
    auto client = std::make_unique<TVEXA_MailService_Client>();
    client->SetServer(aServer);
    client->SetPort(aPort);
    return client;
}

namespace {

// One request of TThreadClass: aBeforeStart fills it, aCollect takes what it brought back
// besides Result, aDeliver hands that to the caller; the request's own failure is raised
// only after it has been delivered.
template <typename TThreadClass, typename TBeforeStart, typename TCollect, typename TDeliver>
auto runRequest(TVEXA_MailService_Client& aClient, bool aWaitFor, const TBeforeStart& aBeforeStart,
                const TCollect& aCollect, const TDeliver& aDeliver) {
    decltype(TThreadClass::Result) result{};
    TOutcome outcome;
    aClient.RunThread<TThreadClass>(aBeforeStart,
                                    [&](TThreadClass& t) {
                                        outcome.take(t);
                                        result = t.Result;
                                        aCollect(t);
                                    },
                                    aWaitFor);
    aDeliver();
    outcome.raiseIfFailed();
    return result;
}

template <typename TThreadClass, typename TBeforeStart>
auto runRequest(TVEXA_MailService_Client& aClient, bool aWaitFor, const TBeforeStart& aBeforeStart) {
    return runRequest<TThreadClass>(aClient, aWaitFor, aBeforeStart, [](TThreadClass&) {}, [] {});
}

template <typename TThreadClass>
bool statusRequest(TVEXA_MailService_Client& aClient, bool aWaitFor, const std::string& aDatabase,
                   std::int64_t aAccountKey, std::string& aStatusInfo) {
    std::string status;
    return runRequest<TThreadClass>(
        aClient, aWaitFor,
        [&](TThreadClass& t) {
            t.Database = aDatabase;
            t.AccountKey = aAccountKey;
        },
        [&](TThreadClass& t) { status = t.StatusInfo(); }, [&] { aStatusInfo = status; });
}

template <typename TThreadClass>
auto databaseRequest(TVEXA_MailService_Client& aClient, bool aWaitFor, const std::string& aDatabase) {
    return runRequest<TThreadClass>(aClient, aWaitFor, [&](TThreadClass& t) { t.Database = aDatabase; });
}

template <typename TThreadClass>
bool connectionRequest(TVEXA_MailService_Client& aClient, bool aWaitFor, const std::string& aGUID,
                       const std::string& aData) {
    return runRequest<TThreadClass>(aClient, aWaitFor, [&](TThreadClass& t) {
        t.ConnectionGUID = aGUID;
        t.ConnectionData = aData;
    });
}

}  // namespace

bool TVEXA_MailService_Client::CheckConnection() {
    return runRequest<TVEXA_MailService_CheckConnection_Thread>(*this, FWaitFor, nullptr);
}

bool TVEXA_MailService_Client::CheckInbox(const std::string& aDatabase, std::int64_t aAccountKey,
                                          std::string& aStatusInfo) {
    return statusRequest<TVEXA_MailService_CheckInbox_Thread>(*this, FWaitFor, aDatabase, aAccountKey, aStatusInfo);
}

bool TVEXA_MailService_Client::CheckOutbox(const std::string& aDatabase, std::int64_t aAccountKey,
                                           std::string& aStatusInfo) {
    return statusRequest<TVEXA_MailService_CheckOutbox_Thread>(*this, FWaitFor, aDatabase, aAccountKey,
                                                               aStatusInfo);
}

bool TVEXA_MailService_Client::ReceiveMails(const std::string& aDatabase, std::int64_t aAccountKey,
                                            std::string& aStatusInfo) {
    return statusRequest<TVEXA_MailService_ReceiveMails_Thread>(*this, FWaitFor, aDatabase, aAccountKey,
                                                                aStatusInfo);
}

bool TVEXA_MailService_Client::BeginRestore(const std::string& aDatabase) {
    return databaseRequest<TVEXA_MailService_BeginRestore_Thread>(*this, FWaitFor, aDatabase);
}

bool TVEXA_MailService_Client::EndRestore(const std::string& aDatabase) {
    return databaseRequest<TVEXA_MailService_EndRestore_Thread>(*this, FWaitFor, aDatabase);
}

bool TVEXA_MailService_Client::NewMailsAvailableForSent(const std::string& aDatabase) {
    return databaseRequest<TVEXA_MailService_NewMailsAvailableForSent_Thread>(*this, FWaitFor, aDatabase);
}

std::int64_t TVEXA_MailService_Client::GetCurrentState(const std::string& aDatabase) {
    return databaseRequest<TVEXA_MailService_GetConnectionState_Thread>(*this, FWaitFor, aDatabase);
}

bool TVEXA_MailService_Client::VersionInfo(std::string& aVersionInfo) {
    std::string version;
    return runRequest<TVEXA_MailService_VersionInfo_Thread>(
        *this, FWaitFor, nullptr, [&](TVEXA_MailService_VersionInfo_Thread& t) { version = t.VersionInfo; },
        [&] { aVersionInfo = version; });
}

bool TVEXA_MailService_Client::CheckConnectionSettings(const std::string& aConnectionDataXML) {
    return connectionRequest<TVEXA_MailService_CheckConnectionSettings_Thread>(*this, FWaitFor, {},
                                                                               aConnectionDataXML);
}

bool TVEXA_MailService_Client::UpdateConnectionSettings(const std::string& aConnectionDataXML) {
    return connectionRequest<TVEXA_MailService_UpdateConnectionSettings_Thread>(*this, FWaitFor, {},
                                                                                aConnectionDataXML);
}

bool TVEXA_MailService_Client::DeleteConnectionSettings(const std::string& aConnectionGUID) {
    return connectionRequest<TVEXA_MailService_DeleteConnectionSettings_Thread>(*this, FWaitFor, aConnectionGUID,
                                                                                {});
}

bool TVEXA_MailService_Client::GetConnectionSettings(const std::string& aConnectionGUID,
                                                     std::string& aConnectionDataXML) {
    std::string data = aConnectionDataXML;
    return runRequest<TVEXA_MailService_GetConnectionSettings_Thread>(
        *this, FWaitFor,
        [&](TVEXA_MailService_GetConnectionSettings_Thread& t) { t.ConnectionGUID = aConnectionGUID; },
        [&](TVEXA_MailService_GetConnectionSettings_Thread& t) {
            if (t.Result) data = t.ConnectionData;
        },
        [&] { aConnectionDataXML = data; });
}

}  // namespace vexa
