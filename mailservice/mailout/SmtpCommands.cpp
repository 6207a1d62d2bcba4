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

void AppendMessageData(std::string& out, std::string_view message) {
    out.reserve(out.size() + message.size() + message.size() / 64 + 8);
    if (message.starts_with('.')) out += '.';
    std::size_t from = 0;
    for (std::size_t at; (at = message.find("\r\n.", from)) != std::string_view::npos; from = at + 2) {
        out.append(message.substr(from, at + 2 - from));
        out += '.';
    }
    out.append(message.substr(from));
    out.append(message.empty() || message.ends_with("\r\n") ? ".\r\n" : "\r\n.\r\n");
}

}  // namespace vexa::MailOut
