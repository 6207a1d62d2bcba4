#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::platform {

// Entry types with the numbers the Windows event log used; stored data and callers
// rely on these values.
enum class EventType : std::uint16_t {
    Success = 0,
    Error = 1,
    Warning = 2,
    Information = 4,
    AuditSuccess = 8,
    AuditFailure = 16,
};

// The stand-in for the Windows event log.
//
// An entry goes to the systemd journal (SYSLOG_IDENTIFIER = source, PRIORITY from the
// type, VEXA_EVENT_TYPE / VEXA_CATEGORY / VEXA_EVENT_ID as fields). When the
// environment variable VEXA_EVENTLOG_FILE names a file, the entry is appended there
// instead as one JSON object per line:
//   {"time":"2026-01-31T12:00:00.123Z","source":..,"type":4,"category":0,
//    "event_id":0,"message":..,"strings":[..]}
// The variable is read on every call. Writing never throws and never blocks for long;
// when the journal cannot be reached the entry goes to stderr.
class EventLog {
public:
    // `message` is the entry's text as a reader sees it; `strings` are the insertion
    // strings as the caller handed them (for a one-string entry pass the text in
    // `message` and leave `strings` empty, or pass both).
    static void Write(std::string_view source, EventType type, std::uint16_t category,
                      std::uint32_t eventId, std::string_view message,
                      const std::vector<std::string>& strings = {}) noexcept;

    // The journal priority name used for a type ("err", "warning", "info", "notice").
    static const char* PriorityName(EventType type) noexcept;
};

}  // namespace vexa::platform
