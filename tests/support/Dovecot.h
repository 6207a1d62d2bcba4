#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace vexa::test {

// A private Dovecot (IMAP and POP3) on 127.0.0.1, with its own configuration, a self-signed
// certificate and one Maildir in a temporary folder. Listens plain/STARTTLS and with implicit
// TLS on free ports (ready once all are bound; other ports are tried when one was taken
// meanwhile); stopped (whole process group) and removed on destruction, and stopped too when
// the test process dies.
class Dovecot {
  public:
    struct Options {
        // SASL mechanisms offered to clients.
        std::string mechanisms = "plain login cram-md5";
        // When set, XOAUTH2 is offered too and its bearer tokens are checked by POSTing
        // them to this OAuth 2.0 introspection URL (reply: {"active": "true", "username": …}).
        std::string oauth2IntrospectionUrl;
    };

    Dovecot();
    explicit Dovecot(const Options& options);
    ~Dovecot();
    Dovecot(const Dovecot&) = delete;
    Dovecot& operator=(const Dovecot&) = delete;

    std::uint16_t imapPort() const { return imapPort_; }
    std::uint16_t imapsPort() const { return imapsPort_; }
    std::uint16_t pop3Port() const { return pop3Port_; }
    std::uint16_t pop3sPort() const { return pop3sPort_; }
    // Any user name logs in with this password; all share the one Maildir.
    static std::string user() { return "vexa"; }
    static std::string password() { return "Geheim-Pa55"; }

    // The certificate the server presents (its own CA), for clients that verify peers.
    std::filesystem::path certificateFile() const { return dir_.path() / "cert.pem"; }
    std::filesystem::path maildir() const { return dir_.path() / "mail" / "Maildir"; }
    const std::filesystem::path& root() const { return dir_.path(); }

    // Drops a raw message into the Maildir's new/ folder (readable by the server) and returns
    // its file name.
    std::string deliver(const std::string& rawMessage);
    // Messages currently in the Maildir (new/ and cur/).
    std::size_t messageCount() const;
    std::string log() const;

  private:
    std::string configuration(const Options& options) const;

    TempDir dir_;
    std::uint16_t imapPort_ = 0, imapsPort_ = 0, pop3Port_ = 0, pop3sPort_ = 0;
    std::unique_ptr<ChildProcess> process_;
    unsigned counter_ = 0;
};

}  // namespace vexa::test
