#include "mailservice/mailout/ProtocolLogMasker.h"

#include <strings.h>

#include <algorithm>
#include <string>

namespace vexa::MailOut {

void TProtocolLogMasker::SetSecrets(std::vector<std::string> secrets) {
    std::erase_if(secrets, [](const std::string& s) { return s.size() < 3; });
    // Longest first, so that a secret containing another is masked whole.
    std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    secrets_ = std::move(secrets);
}

std::string TProtocolLogMasker::hideSecrets(std::string line) const {
    for (const std::string& s : secrets_) {
        for (std::size_t p = line.find(s); p != std::string::npos; p = line.find(s, p + 4)) line.replace(p, s.size(), Mask);
    }
    return line;
}

std::string TProtocolLogMasker::Client(const std::string& line) {
    // An HTTP proxy's CONNECT carries the proxy login as Base64 in this header.
    for (const char* header : {"Proxy-Authorization:", "Authorization:"}) {
        const std::size_t n = std::char_traits<char>::length(header);
        if (line.size() >= n && ::strncasecmp(line.c_str(), header, n) == 0) {
            const auto scheme = line.find_first_not_of(' ', n);
            const auto schemeEnd = scheme == std::string::npos ? std::string::npos : line.find(' ', scheme);
            if (schemeEnd == std::string::npos) return line.substr(0, n) + " " + Mask;
            return line.substr(0, schemeEnd) + " " + Mask;
        }
    }
    if (line.size() >= 5 && ::strncasecmp(line.c_str(), "AUTH ", 5) == 0) {
        inAuth_ = true;
        // Keep the mechanism, hide an initial response.
        const auto mechEnd = line.find(' ', 5);
        if (mechEnd == std::string::npos) return hideSecrets(line);
        return line.substr(0, mechEnd) + " " + Mask;
    }
    if (inAuth_) return Mask;
    return hideSecrets(line);
}

std::string TProtocolLogMasker::Server(const std::string& line) {
    if (inAuth_ && line.compare(0, 3, "334") != 0) inAuth_ = false;
    return hideSecrets(line);
}

std::string TProtocolLogMasker::Text(const std::string& line) const { return hideSecrets(line); }

}  // namespace vexa::MailOut
