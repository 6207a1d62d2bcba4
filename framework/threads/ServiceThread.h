#pragma once
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/threads/CustomServiceThread.h"
#include "framework/threads/ExtendedEventLogger.h"
#include "platform/service/Service.h"

namespace vexa {

// Base of every thread a service program runs for its service: knows the owning
// service (not owned; may be empty) and writes event-log entries under the service's
// name. Created suspended; its creator starts it.
//
// The three-text forms write one entry whose only insertion string is
// Name CR LF Msg CR LF Details, the details cut to 1000 characters (UTF-16 units,
// never inside a character): a longer text keeps its first 997 and gets "...".
// The list forms write one entry with the texts as insertion strings. Nothing is
// written when the thread has no service. Logging never throws.
//
// An exception that leaves Execute is logged as an error entry (name: the thread's
// class, message, details: FormatExceptionForEventLog) and the process runs on.
class TVEXA_Service_Thread : public TVEXA_CustomServiceThread {
public:
    explicit TVEXA_Service_Thread(platform::Service* aService);
    ~TVEXA_Service_Thread() override;

    platform::Service* Service() const { return FService; }

    void EventLog_Error(const std::string& Name, const std::string& Msg, const std::string& Details,
                        std::int32_t aCategory = 0, std::int32_t aEventID = 0) noexcept;
    void EventLog_Warning(const std::string& Name, const std::string& Msg, const std::string& Details,
                          std::int32_t aCategory = 0, std::int32_t aEventID = 0) noexcept;
    void EventLog_Information(const std::string& Name, const std::string& Msg, const std::string& Details,
                              std::int32_t aCategory = 0, std::int32_t aEventID = 0) noexcept;
    void EventLog_Success(const std::string& Name, const std::string& Msg, const std::string& Details,
                          std::int32_t aCategory = 0, std::int32_t aEventID = 0) noexcept;
    void EventLog_AuditSuccess(const std::string& Name, const std::string& Msg, const std::string& Details,
                               std::int32_t aCategory = 0, std::int32_t aEventID = 0) noexcept;
    void EventLog_AuditFailure(const std::string& Name, const std::string& Msg, const std::string& Details,
                               std::int32_t aCategory = 0, std::int32_t aEventID = 0) noexcept;

    void EventLog_Error(const std::vector<std::string>& Args, std::int32_t aCategory = 0,
                        std::int32_t aEventID = 0) noexcept;
    void EventLog_Warning(const std::vector<std::string>& Args, std::int32_t aCategory = 0,
                          std::int32_t aEventID = 0) noexcept;
    void EventLog_Information(const std::vector<std::string>& Args, std::int32_t aCategory = 0,
                              std::int32_t aEventID = 0) noexcept;
    void EventLog_Success(const std::vector<std::string>& Args, std::int32_t aCategory = 0,
                          std::int32_t aEventID = 0) noexcept;
    void EventLog_AuditSuccess(const std::vector<std::string>& Args, std::int32_t aCategory = 0,
                               std::int32_t aEventID = 0) noexcept;
    void EventLog_AuditFailure(const std::vector<std::string>& Args, std::int32_t aCategory = 0,
                               std::int32_t aEventID = 0) noexcept;

    // The framed text form of an exception for log entries (every line ended by CR LF):
    // 46 "*", "|    E X C E P T I O N   R A I S E D", "|", "|  ExceptionClass: <class>",
    // 46 "*", the message lines between an empty first and last line, each prefixed
    // "|  ", 46 "*", an empty line.
    static std::string FormatExceptionForEventLog(const std::exception& aException);
    // The class name as the log shows it: without namespaces.
    static std::string ExceptionClassName(const std::exception& aException);

    // The entry text of the three-text forms.
    static std::string FormatEntry(const std::string& Name, const std::string& Msg, const std::string& Details);

protected:
    void HandleException(std::exception_ptr e) override;

private:
    void logFormatted(std::uint32_t type, const std::string& Name, const std::string& Msg,
                      const std::string& Details, std::int32_t aCategory, std::int32_t aEventID) noexcept;
    void logList(std::uint32_t type, const std::vector<std::string>& Args, std::int32_t aCategory,
                 std::int32_t aEventID) noexcept;
    // Made on first use; call with FLoggerLock held.
    TExtentedEventLogger* logger();

    platform::Service* FService;
    // Another thread may log through this object (a main thread for its worker), so
    // the logger is used under this lock.
    std::mutex FLoggerLock;
    std::unique_ptr<TExtentedEventLogger> FExtEventLogger;
};

}  // namespace vexa
