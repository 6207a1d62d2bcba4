#include "mailservice/mailout/SmtpCommands.h"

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

void AppendMessageSlice(std::string& out, std::string_view message, std::size_t from, std::size_t to) {
    out.reserve(out.size() + (to - from) + (to - from) / 64 + 8);
    std::size_t copied = from;
    if (from == 0 && to > 0 && message[0] == '.') out += '.';
    // Only the slice is searched (a line break just before it included), so that slices
    // cost what the whole message costs.
    const std::string_view upToEnd = message.substr(0, to);
    for (std::size_t at = upToEnd.find("\r\n.", from >= 2 ? from - 2 : 0); at != std::string_view::npos;
         at = upToEnd.find("\r\n.", at + 3)) {
        const std::size_t dot = at + 2;
        out.append(message.substr(copied, dot - copied));
        out += '.';
        copied = dot;
    }
    out.append(message.substr(copied, to - copied));
}

void AppendEndOfData(std::string& out, std::string_view message) {
    out.append(message.empty() || message.ends_with("\r\n") ? ".\r\n" : "\r\n.\r\n");
}

}  // namespace vexa::MailOut
