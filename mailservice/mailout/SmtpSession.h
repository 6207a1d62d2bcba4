#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mailservice/mailout/ProtocolLogMasker.h"

typedef void CURL;

namespace vexa::MailOut {

struct TSmtpSettings {
    std::string host;
    std::int32_t port = 0;  // 0: the default port of the connection type
    std::int32_t connectType = 0;
    std::int32_t authType = -1;
    std::string user;
    std::string password;  // the XOAUTH2 token for XOAUTH2
    std::string proxyServer;
    std::int32_t proxyPort = 0;
    std::string proxyUser;
    std::string proxyPassword;
    std::int32_t proxyProtocol = 1;
    std::int32_t timeoutSec = 60;
    bool keepConnection = false;
};

struct TSmtpResult {
    std::int32_t code = 0;  // a TSendResultCode
    std::string description;
};

// One SMTP client over a libcurl easy handle. The handle lives as long as the session,
// so with keep-connection the connection it opened serves the following sends.
class TSmtpSession {
public:
    using TLogLine = std::function<void(const std::string&)>;

    TSmtpSession();
    ~TSmtpSession();
    TSmtpSession(const TSmtpSession&) = delete;
    TSmtpSession& operator=(const TSmtpSession&) = delete;

    // Sends one message; every protocol line goes (masked) to `log`.
    TSmtpResult Send(const TSmtpSettings& settings, const std::string& envelopeFrom,
                     const std::vector<std::string>& recipients, const std::string& message, const TLogLine& log);

private:
    static int debugCallback(CURL*, int type, char* data, std::size_t size, void* self);
    static std::size_t readCallback(char* buffer, std::size_t size, std::size_t n, void* self);
    void logChunk(int type, const char* data, std::size_t size);

    CURL* curl_ = nullptr;
    TProtocolLogMasker masker_;
    const TLogLine* log_ = nullptr;
    const std::string* message_ = nullptr;
    std::size_t offset_ = 0;
    std::string lastServerLine_;  // the last refusal (4xx, 5xx) of the server
    long lastServerCode_ = 0;
    std::string pendingIn_;
    std::string pendingOut_;
};

}  // namespace vexa::MailOut
