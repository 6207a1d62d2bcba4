#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/ScriptedReplyServer.h"

namespace vexa::test {

// An SMTP server of a test's own on 127.0.0.1 (a free port), for what no real server here
// shows on demand: extensions such as DSN and PIPELINING, refusals at a chosen step, a
// connection the server ends. It announces the extensions it is given, answers every
// command as the test's answer function says (by default 250, 354 to DATA, 221 to QUIT),
// and records every line the client said and the bytes of every DATA phase as they came
// over the wire (dot-stuffing kept). An answer starting with 421 ends the connection after
// it is sent. Connections are served one after another; stopped on destruction.
class ScriptedSmtpServer {
public:
    // The reply to one command line ("." for the end of a DATA phase), without the last
    // CR LF; empty: the default reply.
    using Answer = std::function<std::string(const std::string& command)>;
    struct Options {
        std::vector<std::string> extensions = {};  // EHLO keywords, e.g. "DSN", "PIPELINING"
        Answer answer = {};
        int messagesPerConnection = 0;  // the server ends a connection after so many; 0: never
    };

    explicit ScriptedSmtpServer(Options options);
    std::uint16_t port() const { return server_.port(); }
    // Every line the client said, per connection in the order of the connections.
    std::vector<std::vector<std::string>> sessions() const;
    // The DATA phases up to (without) their end-of-data line, CR LF kept.
    std::vector<std::string> dataPhases() const;

private:
    void serve(ScriptedPeer& peer);
    std::string said(const std::string& line);
    std::string answer(ScriptedPeer& peer, const std::string& command, const std::string& fallback);

    Options options_;
    mutable std::mutex lock_;
    std::vector<std::vector<std::string>> sessions_;
    std::vector<std::string> data_;
    ScriptedReplyServer server_;  // last: its thread starts once the rest is ready
};

}  // namespace vexa::test
