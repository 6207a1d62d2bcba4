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

bool TVEXA_MailService_Client::CheckConnection() {
    bool result = false;
    TOutcome outcome;
    RunThread<TVEXA_MailService_CheckConnection_Thread>(
        {},
        [&](TVEXA_MailService_CheckConnection_Thread& t) {
            outcome.take(t);
            result = t.Result;
        },
        FWaitFor);
    outcome.raiseIfFailed();
    return result;
}

namespace {

template <typename TThreadClass>
bool statusRequest(TVEXA_MailService_Client& aClient, bool aWaitFor, const std::string& aDatabase,
                   std::int64_t aAccountKey, std::string& aStatusInfo) {
    bool result = false;
    std::string status;
    TOutcome outcome;
    aClient.RunThread<TThreadClass>(
        [&](TThreadClass& t) {
            t.Database = aDatabase;
            t.AccountKey = aAccountKey;
        },
        [&](TThreadClass& t) {
            outcome.take(t);
            result = t.Result;
            status = t.StatusInfo();
        },
        aWaitFor);
    aStatusInfo = status;
    outcome.raiseIfFailed();
    return result;
}

template <typename TThreadClass>
auto databaseRequest(TVEXA_MailService_Client& aClient, bool aWaitFor, const std::string& aDatabase) {
    decltype(TThreadClass::Result) result{};
    TOutcome outcome;
    aClient.RunThread<TThreadClass>([&](TThreadClass& t) { t.Database = aDatabase; },
                                    [&](TThreadClass& t) {
                                        outcome.take(t);
                                        result = t.Result;
                                    },
                                    aWaitFor);
    outcome.raiseIfFailed();
    return result;
}

template <typename TThreadClass>
bool connectionRequest(TVEXA_MailService_Client& aClient, bool aWaitFor, const std::string& aGUID,
                       const std::string& aData) {
    bool result = false;
    TOutcome outcome;
    aClient.RunThread<TThreadClass>(
        [&](TThreadClass& t) {
            t.ConnectionGUID = aGUID;
            t.ConnectionData = aData;
        },
        [&](TThreadClass& t) {
            outcome.take(t);
            result = t.Result;
        },
        aWaitFor);
    outcome.raiseIfFailed();
    return result;
}

}  // namespace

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
    bool result = false;
    std::string version;
    TOutcome outcome;
    RunThread<TVEXA_MailService_VersionInfo_Thread>({},
                                                    [&](TVEXA_MailService_VersionInfo_Thread& t) {
                                                        outcome.take(t);
                                                        result = t.Result;
                                                        version = t.VersionInfo;
                                                    },
                                                    FWaitFor);
    aVersionInfo = version;
    outcome.raiseIfFailed();
    return result;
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
    bool result = false;
    std::string data = aConnectionDataXML;
    TOutcome outcome;
    RunThread<TVEXA_MailService_GetConnectionSettings_Thread>(
        [&](TVEXA_MailService_GetConnectionSettings_Thread& t) { t.ConnectionGUID = aConnectionGUID; },
        [&](TVEXA_MailService_GetConnectionSettings_Thread& t) {
            outcome.take(t);
            result = t.Result;
            if (result) data = t.ConnectionData;
        },
        FWaitFor);
    aConnectionDataXML = data;
    outcome.raiseIfFailed();
    return result;
}

}  // namespace vexa
