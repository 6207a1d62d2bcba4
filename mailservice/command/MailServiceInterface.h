#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace vexa {

// The operations behind the mail service's commands, in the order of the command table.
// An object lives for one command; see TVexaMailService.
class IVexaMailService {
public:
    virtual ~IVexaMailService() = default;

    virtual bool CheckConnection() = 0;
    virtual bool CheckInbox(std::int64_t aAccountKey, std::string& aStatusInfo) = 0;
    virtual bool CheckOutbox(std::int64_t aAccountKey, std::string& aStatusInfo) = 0;
    virtual bool BeginRestore() = 0;
    virtual bool EndRestore() = 0;
    virtual std::int64_t GetCurrentState(const std::string& aDatabase) = 0;
    virtual bool NewMailsAvailableForSent() = 0;
    virtual bool ReceiveMails(std::int64_t aAccountKey, std::string& aStatusInfo) = 0;
    virtual bool VersionInfo(std::string& aVersionInfo) = 0;
    virtual bool CheckConnectionSettings(const std::string& aConnectionDataXML) = 0;
    virtual bool GetConnectionSettings(const std::string& aConnectionGUID, std::string& aConnectionDataXML) = 0;
    virtual bool DeleteConnectionSettings(const std::string& aConnectionGUID) = 0;
    virtual bool UpdateConnectionSettings(const std::string& aConnectionDataXML) = 0;
};

using IVexaMailServicePtr = std::unique_ptr<IVexaMailService>;

}  // namespace vexa
