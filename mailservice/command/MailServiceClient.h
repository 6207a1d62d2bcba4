#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "mailservice/command/CustomClient.h"

namespace vexa {

// The client of the mail service's commands: one request (thread and connection) per
// operation, in the order of the service's operations. A failed request raises
// EVexaMailServiceServiceException with the failure's text; a rejected signature calls
// the access-denied handlers and returns false (0) without raising. The caller waits by
// processing its messages (see TVEXA_Services_CustomClient).
class TVEXA_MailService_Client : public TVEXA_Services_CustomClient {
public:
    static constexpr std::int32_t DefaultConnectionTimeOut = 5000;
    static constexpr const char* UnavailableText = "VEXA MailService is unavailable!";

    TVEXA_MailService_Client();

    // A client for the server and port; raises EVexaMailServiceClientException
    // "VEXA MailService is unavailable!" while the mail service on this machine is not
    // marked running (also when aServer names another machine).
    static std::unique_ptr<TVEXA_MailService_Client> CreateService(const std::string& aServer, std::int32_t aPort);
    // The local registry's main-thread state carries the running bit.
    static bool IsMailServiceRunning();

    bool CheckConnection();
    bool CheckInbox(const std::string& aDatabase, std::int64_t aAccountKey, std::string& aStatusInfo);
    bool CheckOutbox(const std::string& aDatabase, std::int64_t aAccountKey, std::string& aStatusInfo);
    bool BeginRestore(const std::string& aDatabase);
    bool EndRestore(const std::string& aDatabase);
    std::int64_t GetCurrentState(const std::string& aDatabase);
    bool NewMailsAvailableForSent(const std::string& aDatabase);
    bool ReceiveMails(const std::string& aDatabase, std::int64_t aAccountKey, std::string& aStatusInfo);
    bool VersionInfo(std::string& aVersionInfo);
    bool CheckConnectionSettings(const std::string& aConnectionDataXML);
    bool GetConnectionSettings(const std::string& aConnectionGUID, std::string& aConnectionDataXML);
    bool DeleteConnectionSettings(const std::string& aConnectionGUID);
    bool UpdateConnectionSettings(const std::string& aConnectionDataXML);

    // How the operations wait: false (default) processes messages on the calling thread;
    // true blocks (for callers without a message loop).
    void SetWaitFor(bool aValue) { FWaitFor = aValue; }

private:
    bool FWaitFor = false;
};

}  // namespace vexa
