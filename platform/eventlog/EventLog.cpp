#include "platform/eventlog/EventLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <systemd/sd-journal.h>

#include "platform/text/Utf.h"

namespace vexa::platform {

namespace {

int priorityOf(EventType type) {
    switch (type) {
    case EventType::Error: return LOG_ERR;
    case EventType::Warning: return LOG_WARNING;
    case EventType::Information: return LOG_INFO;
    case EventType::Success:
    case EventType::AuditSuccess:
    case EventType::AuditFailure: return LOG_NOTICE;
    }
    return LOG_NOTICE;
}

// ISO-8601 UTC with milliseconds, e.g. 2026-01-31T12:00:00.123Z.
std::string utcNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    gmtime_r(&ts.tv_sec, &t);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ts.tv_nsec / 1000000L % 1000));
    return buf;
}

// A JSON string literal; invalid UTF-8 becomes U+FFFD so that every line parses.
void appendJsonString(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    out.push_back('"');
    forEachCodePoint(text, [&](char32_t c) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out.push_back(kHex[(c >> 4) & 0xF]);
                out.push_back(kHex[c & 0xF]);
            } else {
                appendUtf8(out, c);
            }
        }
    });
    out.push_back('"');
}

// Writes the whole buffer; a regular file opened with O_APPEND takes it as one piece.
bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeFile(const char* path, const std::string& line) {
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) return false;
    const bool ok = writeAll(fd, line);
    ::close(fd);
    return ok;
}

void writeStderr(std::string_view source, EventType type, std::string_view message) {
    std::string line(source);
    line += '[';
    line += EventLog::PriorityName(type);
    line += "]: ";
    line += message;
    line += '\n';
    writeAll(STDERR_FILENO, line);
}

// sd_journal_send reports success when no journal listens (it drops the entry
// silently), so the socket is looked for first.
bool journalReachable() {
    struct stat st {};
    return ::stat("/run/systemd/journal/socket", &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

const char* EventLog::PriorityName(EventType type) noexcept {
    switch (priorityOf(type)) {
    case LOG_ERR: return "err";
    case LOG_WARNING: return "warning";
    case LOG_INFO: return "info";
    default: return "notice";
    }
}

void EventLog::Write(std::string_view source, EventType type, std::uint16_t category, std::uint32_t eventId,
                     std::string_view message, const std::vector<std::string>& strings) noexcept {
    try {
        // An entry made of insertion strings only reads as those strings, one a line.
        std::string text(message);
        if (text.empty() && !strings.empty()) {
            for (std::size_t i = 0; i < strings.size(); ++i) {
                if (i > 0) text += "\r\n";
                text += strings[i];
            }
        }
        const auto typeNumber = static_cast<unsigned>(type);

        if (const char* file = std::getenv("VEXA_EVENTLOG_FILE"); file && *file) {
            std::string line = "{\"time\":\"" + utcNow() + "\",\"source\":";
            appendJsonString(line, source);
            line += ",\"type\":" + std::to_string(typeNumber);
            line += ",\"category\":" + std::to_string(category);
            line += ",\"event_id\":" + std::to_string(eventId);
            line += ",\"message\":";
            appendJsonString(line, text);
            line += ",\"strings\":[";
            for (std::size_t i = 0; i < strings.size(); ++i) {
                if (i > 0) line.push_back(',');
                appendJsonString(line, strings[i]);
            }
            line += "]}\n";
            if (!writeFile(file, line)) writeStderr(source, type, text);
            return;
        }

        if (!journalReachable()) {
            writeStderr(source, type, text);
            return;
        }
        const std::string identifier(source);
        const int rc = sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%i", priorityOf(type),
                                       "SYSLOG_IDENTIFIER=%s", identifier.c_str(), "VEXA_EVENT_TYPE=%u",
                                       typeNumber, "VEXA_CATEGORY=%u", static_cast<unsigned>(category),
                                       "VEXA_EVENT_ID=%u", static_cast<unsigned>(eventId), nullptr);
        if (rc < 0) writeStderr(source, type, text);
    } catch (...) {
        // Logging must never take its caller down (out of memory while building the line).
    }
}

}  // namespace vexa::platform
