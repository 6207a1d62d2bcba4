#include "mailservice/mailout/SmtpCommands.h"

#include <algorithm>
#include <cstring>

namespace vexa::MailOut {

std::string NotifyParameter(std::int32_t code) {
    if (code & 16) return " NOTIFY=NEVER";
    std::string value;
    for (const auto& [bit, name] : {std::pair{2, "SUCCESS"}, std::pair{4, "FAILURE"}, std::pair{8, "DELAY"}}) {
        if (!(code & bit)) continue;
        value += value.empty() ? " NOTIFY=" : ",";
        value += name;
    }
    return value;
}

std::string MailFromCommand(std::string_view from, std::size_t size, bool withSize, bool utf8) {
    std::string line = "MAIL FROM:<";
    line.append(from).append(">");
    if (withSize) line.append(" SIZE=").append(std::to_string(size));
    if (utf8) line.append(" SMTPUTF8");
    return line.append("\r\n");
}

std::string RcptToCommand(std::string_view address, std::string_view parameters) {
    if (address.starts_with('<')) address.remove_prefix(1);
    if (address.ends_with('>')) address.remove_suffix(1);
    std::string line = "RCPT TO:<";
    return line.append(address).append(">").append(parameters).append("\r\n");
}

bool IsAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c > 127) return false;
    return true;
}

namespace {

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// Where the next `c` in text[at, to) is; `to` when there is none.
std::size_t next(std::string_view text, char c, std::size_t at, std::size_t to) {
    if (at >= to) return to;
    const void* found = std::memchr(text.data() + at, c, to - at);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : to;
}

}  // namespace

void AppendMessageSlice(std::string& out, std::string_view message, std::size_t from, std::size_t to) {
    out.reserve(out.size() + (to - from) + (to - from) / 64 + 8);
    const char* const bytes = message.data();
    std::size_t copied = from;  // what lies before has been appended
    // A dot at the slice's start opens a line when the message or a line starts there.
    if (from < to && message[from] == '.' && (from == 0 || isLineEnd(message[from - 1]))) out += '.';
    // The next CR and LF are looked for each on its own, each search going on where the
    // last one found its byte, so that a slice costs two passes of memchr at most.
    std::size_t cr = next(message, '\r', from, to), lf = next(message, '\n', from, to);
    for (std::size_t at = from;;) {
        if (cr < at) cr = next(message, '\r', at, to);
        if (lf < at) lf = next(message, '\n', at, to);
        const std::size_t end = std::min(cr, lf);
        if (end == to) break;
        std::size_t lineStart = end + 1;
        if (message[end] == '\r' && end + 1 < message.size() && message[end + 1] == '\n') {
            if (end + 1 == to) {
                // The LF starts the next slice, which sends the pair.
                out.append(bytes + copied, end - copied);
                copied = to;
                break;
            }
            lineStart = end + 2;  // a CR LF goes as it is
        } else {
            // A bare CR or LF (or the LF of a CR that ended the slice before) goes as CR LF.
            out.append(bytes + copied, end - copied).append("\r\n");
            copied = end + 1;
        }
        if (lineStart < to && message[lineStart] == '.') {
            out.append(bytes + copied, lineStart - copied) += '.';
            copied = lineStart;
        }
        at = lineStart;
    }
    out.append(bytes + copied, to - copied);
}

void AppendEndOfData(std::string& out, std::string_view message) {
    out.append(message.empty() || isLineEnd(message.back()) ? ".\r\n" : "\r\n.\r\n");
}

std::size_t DataSize(std::string_view message) {
    // Each bare CR and bare LF grows by one byte: size + CRs + LFs - 2 * CR LF pairs.
    std::size_t size = message.size();
    for (std::size_t at = 0; (at = next(message, '\n', at, message.size())) < message.size(); ++at) ++size;
    for (std::size_t at = 0; (at = next(message, '\r', at, message.size())) < message.size(); ++at) {
        if (at + 1 < message.size() && message[at + 1] == '\n') --size;
        else ++size;
    }
    if (!message.empty() && !isLineEnd(message.back())) size += 2;
    return size;
}

}  // namespace vexa::MailOut
