#pragma once
#include <string>
#include <vector>

namespace vexa::MailOut {

// Masks secrets in protocol log lines before they are written anywhere: the payload of
// an AUTH command, every client line of the authentication exchange that follows (the
// base64 user names, passwords and tokens of LOGIN, PLAIN, CRAM-MD5, NTLM, XOAUTH2), the
// credentials of an HTTP proxy's (Proxy-)Authorization header, and any literal occurrence
// of a known secret.
class TProtocolLogMasker {
public:
    static constexpr const char* Mask = "****";

    void SetSecrets(std::vector<std::string> secrets);
    // A line the client sent.
    std::string Client(const std::string& line);
    // A line the server sent (ends the authentication exchange unless it is a 334).
    std::string Server(const std::string& line);
    // Any other line (informational text).
    std::string Text(const std::string& line) const;

private:
    std::string hideSecrets(std::string line) const;
    std::vector<std::string> secrets_;
    bool inAuth_ = false;
};

}  // namespace vexa::MailOut
