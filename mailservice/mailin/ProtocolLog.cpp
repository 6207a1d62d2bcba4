#include "mailservice/mailin/ProtocolLog.h"

#include <vector>

#include "mailservice/mailin/TextUtil.h"

namespace vexa::MailIn {

namespace {

constexpr std::string_view kMask = "****";

std::string_view stripEol(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

std::vector<std::string_view> words(std::string_view line, std::size_t max) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < line.size() && out.size() + 1 < max) {
        while (pos < line.size() && line[pos] == ' ') ++pos;
        std::size_t end = line.find(' ', pos);
        if (end == std::string_view::npos) end = line.size();
        if (end > pos) out.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos < line.size()) out.push_back(line.substr(pos));
    return out;
}

}  // namespace

std::string ProtocolLog::maskClientLine(std::string_view rawLine, bool& inSasl) {
    std::string_view line = stripEol(rawLine);
    // POP3: PASS secret / APOP user digest / AUTH mech [initial-response]
    auto w = words(line, 4);
    if (!w.empty()) {
        if (EqualsNoCase(w[0], "PASS")) return std::string(w[0]) + " " + std::string(kMask);
        if (EqualsNoCase(w[0], "APOP") && w.size() >= 2)
            return std::string(w[0]) + " " + std::string(w[1]) + " " + std::string(kMask);
        if (EqualsNoCase(w[0], "AUTH")) {
            inSasl = true;
            if (w.size() >= 3) return std::string(w[0]) + " " + std::string(w[1]) + " " + std::string(kMask);
            return std::string(line);
        }
    }
    // IMAP: tag LOGIN user password / tag AUTHENTICATE mech [initial-response]
    if (w.size() >= 2) {
        if (EqualsNoCase(w[1], "LOGIN")) {
            std::string out = std::string(w[0]) + " " + std::string(w[1]);
            if (w.size() >= 3) out += " " + std::string(w[2]);
            return out + " " + std::string(kMask);
        }
        if (EqualsNoCase(w[1], "AUTHENTICATE")) {
            inSasl = true;
            auto w5 = words(line, 4);
            std::string out = std::string(w5[0]) + " " + std::string(w5[1]);
            if (w5.size() >= 3) out += " " + std::string(w5[2]);
            if (w5.size() >= 4) out += " " + std::string(kMask);
            return out;
        }
    }
    // Any other line while a SASL exchange runs is a response to a challenge.
    if (inSasl) return std::string(kMask);
    return std::string(line);
}

void ProtocolLog::clientLine(std::string_view line) {
    text_ += "C: " + maskClientLine(line, inSasl_) + "\r\n";
}

void ProtocolLog::serverLine(std::string_view line) {
    line = stripEol(line);
    // The SASL exchange lasts while the server sends challenges ("+ ...").
    if (inSasl_ && !(line.size() >= 1 && line[0] == '+' && (line.size() == 1 || line[1] == ' ')))
        inSasl_ = false;
    text_ += "S: " + std::string(line) + "\r\n";
}

void ProtocolLog::note(std::string_view text) {
    text_ += "* " + std::string(stripEol(text)) + "\r\n";
}

}  // namespace vexa::MailIn
