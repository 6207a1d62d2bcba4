#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace vexa::test {

// A real SMTP server for a test: aiosmtpd (Debian's, under /usr/bin/python3) on a
// 127.0.0.1 port the system picks (announced by the server, so parallel tests never race
// for one), run from tests/support/smtp_server.py. Every received message is stored byte
// for byte into a Maildir (which a Dovecot of the test support can serve), its envelope
// into a record; every AUTH attempt is logged (without secrets). Stopped on destruction;
// a server whose test process died stops by itself.
struct SmtpServerOptions {
    enum class Tls { None, StartTls, Implicit };
    Tls tls = Tls::None;
    bool requireStartTls = false;
    bool authRequired = false;
    bool offerAuth = true;                       // LOGIN, PLAIN, CRAM-MD5, XOAUTH2
    std::map<std::string, std::string> users;    // login -> password
    std::map<std::string, std::string> tokens;   // login -> XOAUTH2 bearer token
    std::vector<std::string> rejectRecipients;   // answered with 550 at RCPT TO
    std::filesystem::path maildir;               // default: <dir>/Maildir
    bool proxy = false;                          // a SOCKS4/4a, SOCKS5 and HTTP CONNECT proxy
    std::map<std::string, std::string> proxyUsers;  // login -> password the proxy demands
};

struct SmtpProxyConnection {
    std::string kind;    // "socks4", "socks5", "http"
    std::string target;  // host:port asked for
    std::string user;    // the proxy login, empty without
    bool denied = false;
};

struct SmtpReceivedMessage {
    std::string mailFrom;
    std::vector<std::string> rcptTos;
    std::vector<std::string> mailOptions;
    std::vector<std::string> rcptOptions;
    std::string raw;    // the bytes as received (DATA, dot-unstuffed)
    int session = 0;    // the connection it came on (1, 2, ... in order of first message)
    std::string login;  // the authenticated login, empty without AUTH
    bool tls = false;
};

struct SmtpAuthAttempt {
    std::string mechanism;
    std::string login;
    bool success = false;
};

class SmtpServer {
public:
    // `dir`: a private folder of the test for the certificate, logs and the Maildir.
    explicit SmtpServer(const std::filesystem::path& dir, SmtpServerOptions options = {});
    ~SmtpServer();
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // The proxy's port (0 without proxy) and the connections it relayed or denied.
    std::uint16_t proxyPort() const { return proxyPort_; }
    std::vector<SmtpProxyConnection> proxyConnections() const;
    const std::filesystem::path& maildir() const { return maildir_; }
    // The self-signed certificate (for localhost and 127.0.0.1) of a TLS server: the CA
    // file a client must trust. Empty without TLS.
    const std::filesystem::path& certificate() const { return cert_; }
    // The server's own output (aiosmtpd's log).
    std::string serverLog() const;

    std::vector<SmtpReceivedMessage> messages() const;
    std::vector<SmtpAuthAttempt> authAttempts() const;
    // Waits until at least n messages are recorded, at most `limit`.
    bool waitForMessages(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // Makes a self-signed certificate and key for localhost / 127.0.0.1 with openssl.
    static void makeCertificate(const std::filesystem::path& cert, const std::filesystem::path& key);

private:
    std::filesystem::path dir_;
    std::filesystem::path maildir_;
    std::filesystem::path cert_;
    std::filesystem::path record_;
    std::filesystem::path authLog_;
    std::filesystem::path serverLog_;
    std::filesystem::path proxyRecord_;
    std::uint16_t port_ = 0;
    std::uint16_t proxyPort_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace vexa::test
