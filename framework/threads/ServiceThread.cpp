#include "framework/threads/ServiceThread.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "framework/core/StringList.h"
#include "framework/toolbox/Toolbox.h"

namespace vexa {

namespace {

constexpr std::uint32_t kSuccess = 0, kError = 1, kWarning = 2, kInformation = 4, kAuditSuccess = 8,
                        kAuditFailure = 16;
constexpr int kMaxDetails = 1000;

std::string unqualifiedName(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                      std::free);
    std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
    // Drop namespaces, but not inside template arguments.
    std::size_t depth = 0, cut = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '<') ++depth;
        else if (name[i] == '>' && depth) --depth;
        else if (depth == 0 && name[i] == ':' && i + 1 < name.size() && name[i + 1] == ':') cut = i + 2;
    }
    return name.substr(cut);
}

}  // namespace

TVEXA_Service_Thread::TVEXA_Service_Thread(platform::Service* aService) : FService(aService) {}

TVEXA_Service_Thread::~TVEXA_Service_Thread() = default;

TExtentedEventLogger* TVEXA_Service_Thread::logger() {
    if (!FExtEventLogger) FExtEventLogger = std::make_unique<TExtentedEventLogger>(FService->Name());
    return FExtEventLogger.get();
}

std::string TVEXA_Service_Thread::FormatEntry(const std::string& Name, const std::string& Msg,
                                              const std::string& Details) {
    return Name + "\r\n" + Msg + "\r\n" + TToolbox::TrimText(Details, kMaxDetails, "...");
}

void TVEXA_Service_Thread::logFormatted(std::uint32_t type, const std::string& Name, const std::string& Msg,
                                        const std::string& Details, std::int32_t aCategory,
                                        std::int32_t aEventID) noexcept {
    if (!FService) return;
    try {
        const std::string text = FormatEntry(Name, Msg, Details);
        std::lock_guard lock(FLoggerLock);
        logger()->LogMessage(text, type, static_cast<std::uint16_t>(aCategory), static_cast<std::uint32_t>(aEventID));
    } catch (...) {
        // logging never ends the caller's work
    }
}

void TVEXA_Service_Thread::logList(std::uint32_t type, const std::vector<std::string>& Args,
                                   std::int32_t aCategory, std::int32_t aEventID) noexcept {
    if (!FService) return;
    try {
        std::lock_guard lock(FLoggerLock);
        logger()->LogMessage(Args, type, static_cast<std::uint16_t>(aCategory), static_cast<std::uint32_t>(aEventID));
    } catch (...) {
    }
}

#define VEXA_EVENTLOG_FORMS(Op, Type)                                                                         \
    void TVEXA_Service_Thread::Op(const std::string& Name, const std::string& Msg, const std::string& Details, \
                                  std::int32_t aCategory, std::int32_t aEventID) noexcept {                  \
        logFormatted(Type, Name, Msg, Details, aCategory, aEventID);                                          \
    }                                                                                                         \
    void TVEXA_Service_Thread::Op(const std::vector<std::string>& Args, std::int32_t aCategory,               \
                                  std::int32_t aEventID) noexcept {                                           \
        logList(Type, Args, aCategory, aEventID);                                                             \
    }

VEXA_EVENTLOG_FORMS(EventLog_Error, kError)
VEXA_EVENTLOG_FORMS(EventLog_Warning, kWarning)
VEXA_EVENTLOG_FORMS(EventLog_Information, kInformation)
VEXA_EVENTLOG_FORMS(EventLog_Success, kSuccess)
VEXA_EVENTLOG_FORMS(EventLog_AuditSuccess, kAuditSuccess)
VEXA_EVENTLOG_FORMS(EventLog_AuditFailure, kAuditFailure)

#undef VEXA_EVENTLOG_FORMS

std::string TVEXA_Service_Thread::ExceptionClassName(const std::exception& aException) {
    return unqualifiedName(typeid(aException).name());
}

std::string TVEXA_Service_Thread::FormatExceptionForEventLog(const std::exception& aException) {
    const std::string stars(46, '*');
    TStringList lines;
    lines.Add(stars);
    lines.Add("|    E X C E P T I O N   R A I S E D");
    lines.Add("|");
    lines.Add("|  ExceptionClass: " + ExceptionClassName(aException));
    lines.Add(stars);
    TStringList block;
    block.SetText(aException.what());
    block.Insert(0, "");
    block.Add("");
    for (const auto& line : block) lines.Add("|  " + line);
    lines.Add(stars);
    lines.Add("");
    return lines.Text();
}

void TVEXA_Service_Thread::HandleException(std::exception_ptr e) {
    const std::string name = unqualifiedName(typeid(*this).name());
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        EventLog_Error(name, ex.what(), FormatExceptionForEventLog(ex));
    } catch (...) {
        EventLog_Error(name, "unknown exception", "");
    }
}

}  // namespace vexa
