#pragma once
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mailservice/mailin/ProtocolLog.h"

namespace vexa::MailIn {

// One untagged response of the server: its line with each literal written as "{n}" where it
// stood, and the literals' bytes in their order.
struct ImapResponse {
    std::string text;
    std::vector<std::string> literals;
};

// The IMAP command layer of a session that libcurl has connected and logged in (its
// connect-only mode, so TLS, STARTTLS, proxies and every login mechanism stay libcurl's).
// Commands go out on that connection; the answers are read here, literals included, so
// that one command may fetch any number of messages and each reaches the caller as soon as
// it is complete: memory holds one message, never the whole reply.
class ImapConnection {
  public:
    struct Hooks {
        std::function<void()> sent;      // a command line went out
        std::function<void()> received;  // a response line came in
        std::function<void()> data;      // literal bytes came in
        std::function<void()> idle;      // waiting for the server (about every 100 ms); may raise to cancel
    };

    ImapConnection(CURL* curl, ProtocolLog& log, Hooks hooks, int timeoutSeconds);

    // Sends one command and reads up to its tagged answer; every untagged response goes to
    // onUntagged when complete. Raises EMailInException on NO or BAD (naming the server's
    // text), on a connection that breaks and after `timeoutSeconds` without a byte.
    void Run(const std::string& command, const std::function<void(ImapResponse&)>& onUntagged = {});

    // False once a failure left the connection in an unknown state (mid-response, timed
    // out, cancelled): no further command may go out on it.
    bool usable() const { return usable_; }
    // Ends the connection's transport, so that a later clean-up cannot wait on it.
    void shutdown();

  private:
    void sendLine(const std::string& line);
    void fill();
    std::string readLine();
    void readLiteral(std::size_t size, std::string& out);
    void readResponse(ImapResponse& response);
    static bool isTagged(const ImapResponse& response, const std::string& tag);
    void wait(short events);

    CURL* curl_;
    ProtocolLog& log_;
    Hooks hooks_;
    std::chrono::seconds timeout_;
    curl_socket_t socket_ = CURL_SOCKET_BAD;
    std::string buffer_;
    std::size_t pos_ = 0;
    std::uint64_t nextTag_ = 1;
    bool usable_ = true;
    std::string unfinished_;  // tag of a command whose answer was not read to its end
};

}  // namespace vexa::MailIn
