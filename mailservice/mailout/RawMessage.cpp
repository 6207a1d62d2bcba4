#include "mailservice/mailout/RawMessage.h"

#include "framework/crypto/Base64.h"

#include <gmime/gmime.h>
#include <strings.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace vexa::MailOut {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Where a header field starts: its name and the colon after it. The name is printable
// US-ASCII without blanks; blanks between it and the colon are the obsolete form
// ("Subject : x") that a reader must still take as the field. Not a field: {0, 0}.
struct FieldStart {
    std::size_t nameLength = 0;
    std::size_t colon = 0;
};

FieldStart fieldStart(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && line[i] != ':') {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c <= 32 || c >= 127) break;
        ++i;
    }
    const std::size_t nameLength = i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (nameLength == 0 || i == line.size() || line[i] != ':') return {};
    return {nameLength, i};
}

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

// A header line for an error text: control bytes escaped, cut to a readable length.
std::string shownLine(std::string_view line) {
    constexpr std::size_t kShown = 80;
    std::string out;
    for (std::size_t i = 0; i < line.size() && i < kShown; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c >= 32 && c != 127) {
            out += static_cast<char>(c);
        } else {
            static constexpr char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    if (line.size() > kShown) out += "...";
    return out;
}

std::string unfoldValue(const std::string& raw, std::size_t colon) {
    std::string v;
    v.reserve(raw.size());
    for (std::size_t i = colon + 1; i < raw.size(); ++i)
        if (raw[i] != '\r' && raw[i] != '\n') v.push_back(raw[i]);
    return trim(v);
}

void gmimeInit() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

void collect(InternetAddressList* list, std::vector<std::string>& out) {
    if (!list) return;
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
            const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
            if (addr && *addr) out.emplace_back(addr);
        } else if (INTERNET_ADDRESS_IS_GROUP(a)) {
            collect(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out);
        }
    }
}


}  // namespace

bool TRawMessage::Parse(const std::string& raw) {
    fields_.clear();
    separator_.clear();
    body_.clear();
    error_.clear();
    const auto malformed = [&](std::size_t lineNumber, std::string_view line, const char* why) {
        fields_.clear();
        error_ = "malformed header line " + std::to_string(lineNumber) + " \"" + shownLine(line) + "\": " + why +
                 "; the message is not sent";
        return false;
    };
    std::size_t pos = 0;
    std::size_t lineNumber = 0;
    bool eolChosen = false;
    while (pos < raw.size()) {
        ++lineNumber;
        // A line ends where the DATA phase ends it on the wire (CR LF, a bare CR, a bare
        // LF): a header line the server will see is a header line here, so no field can
        // hide inside another one's value and reach the recipient unseen.
        const std::size_t lineEnd = raw.find_first_of("\r\n", pos);
        std::size_t end = raw.size();
        if (lineEnd != std::string::npos)
            end = lineEnd + ((raw[lineEnd] == '\r' && lineEnd + 1 < raw.size() && raw[lineEnd + 1] == '\n') ? 2 : 1);
        std::string_view line(raw.data() + pos, end - pos);
        const std::string_view content =
            line.substr(0, lineEnd == std::string::npos ? line.size() : lineEnd - pos);
        if (!eolChosen && lineEnd != std::string::npos) {
            eol_ = std::string(line.substr(content.size()));
            eolChosen = true;
        }
        if (content.empty()) {  // the blank line ends the header block
            separator_ = std::string(line);
            body_ = raw.substr(end);
            break;
        }
        // A server reads a header line up to a NUL, or drops it, or takes the rest as a
        // line of its own: no reading of it is the one the recipient gets.
        if (content.find('\0') != std::string_view::npos)
            return malformed(lineNumber, content, "it holds a NUL byte");
        if (content[0] == ' ' || content[0] == '\t') {
            if (fields_.empty()) break;
            fields_.back().raw.append(line);
        } else {
            const FieldStart field = fieldStart(content);
            if (field.nameLength == 0) {
                if (fields_.empty()) break;
                // Kept with the field before, it would hide in that field's value here
                // while the server reads a line of its own (an address, a field no one
                // checked): the envelope could name a recipient no header shows.
                return malformed(lineNumber, content, "it is neither a header field nor the continuation of one");
            }
            fields_.push_back({std::string(content.substr(0, field.nameLength)), std::string(line), field.colon});
        }
        pos = end;
    }
    if (fields_.empty()) {
        error_ = "The message could not be loaded: it does not start with a message header";
        return false;
    }
    // A last field without a line end gets one, so that an added field stays separate.
    std::string& last = fields_.back().raw;
    if (last.back() != '\n' && last.back() != '\r') last += eol_;
    return true;
}

std::string TRawMessage::Value(std::string_view name, bool* found) const {
    for (const Field& f : fields_) {
        if (iequals(f.name, name)) {
            if (found) *found = true;
            return unfoldValue(f.raw, f.colon);
        }
    }
    if (found) *found = false;
    return {};
}

std::vector<std::string> TRawMessage::Values(std::string_view name) const {
    std::vector<std::string> out;
    for (const Field& f : fields_)
        if (iequals(f.name, name)) out.push_back(unfoldValue(f.raw, f.colon));
    return out;
}

bool TRawMessage::Has(std::string_view name) const {
    for (const Field& f : fields_)
        if (iequals(f.name, name)) return true;
    return false;
}

void TRawMessage::Set(std::string_view name, const std::string& value) {
    // A line break in the value would start a header field of its own (or the body); a
    // NUL would make the line one no server reads alike.
    std::string line = value;
    for (char& c : line)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    Field field{std::string(name), std::string(name) + ": " + line + eol_, name.size()};
    bool placed = false;
    for (auto it = fields_.begin(); it != fields_.end();) {
        if (iequals(it->name, name)) {
            if (!placed) {
                *it = field;
                placed = true;
                ++it;
            } else {
                it = fields_.erase(it);
            }
        } else {
            ++it;
        }
    }
    if (!placed) fields_.push_back(std::move(field));
}

void TRawMessage::Remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& f) { return iequals(f.name, name); });
}

std::string TRawMessage::Text() const {
    std::size_t size = separator_.size() + body_.size() + eol_.size();
    for (const Field& f : fields_) size += f.raw.size();
    std::string out;
    out.reserve(size);
    for (const Field& f : fields_) out += f.raw;
    out += separator_.empty() ? eol_ : separator_;
    out += body_;
    return out;
}

std::vector<std::string> ParseAddressList(const std::string& value) {
    std::vector<std::string> out;
    if (trim(value).empty()) return out;
    gmimeInit();
    InternetAddressList* list = internet_address_list_parse(nullptr, value.c_str());
    if (list) {
        collect(list, out);
        g_object_unref(list);
    }
    return out;
}

std::string EncodeHeaderText(const std::string& text) {
    bool plain = true;
    for (unsigned char c : text)
        if (c < 32 || c > 126) plain = false;
    if (plain) return text;
    return "=?UTF-8?B?" + Base64EncodeStr(text) + "?=";
}

std::string FormatAddress(const std::string& name, const std::string& address) {
    if (name.empty()) return address;
    std::string shown = EncodeHeaderText(name);
    if (shown == name && name.find_first_of("()<>[]:;@\\,.\"") != std::string::npos) {
        std::string q = "\"";
        for (char c : name) {
            if (c == '"' || c == '\\') q += '\\';
            q += c;
        }
        shown = q + "\"";
    }
    return shown + " <" + address + ">";
}

std::string NewMessageId(const std::string& address) {
    unsigned char b[12];
    std::size_t got = 0;
    while (got < sizeof b) {
        const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
        else if (errno != EINTR) break;
    }
    static constexpr char digits[] = "0123456789abcdef";
    char hex[25] = {};
    for (std::size_t i = 0; i < sizeof b; ++i) {
        hex[2 * i] = digits[b[i] >> 4];
        hex[2 * i + 1] = digits[b[i] & 15];
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
    std::string domain;
    const auto at = address.rfind('@');
    if (at != std::string::npos) domain = address.substr(at + 1);
    while (!domain.empty() && domain.back() == '>') domain.pop_back();
    if (domain.empty()) {
        char host[256] = {};
        domain = (::gethostname(host, sizeof host - 1) == 0 && *host) ? host : "localhost";
    }
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%llx", static_cast<unsigned long long>(ms));
    return "<" + std::string(stamp) + "." + hex + "@" + domain + ">";
}

std::string RfcDate() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

}  // namespace vexa::MailOut
