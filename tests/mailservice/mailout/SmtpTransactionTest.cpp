// The mail transaction on a connection libcurl opened: the DATA phase's bytes, refusals
// in a pipelined group, kept connections the server ends, sessions the server ends under
// a send, a server that stalls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "mailservice/mailout/Mail.h"
#include "mailservice/mailout/SmtpCommands.h"
#include "tests/support/ScriptedReplyServer.h"
#include "tests/support/ScriptedSmtpServer.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TempDir.h"

namespace vexa::test {
namespace {

using namespace vexa::MailOut;
using namespace std::chrono_literals;

TEST(SmtpTransaction, TheDataPhaseSendsEveryLineEndAsCrLfDoublesLeadingDotsAndEndsOnce) {
    struct Case {
        std::string message;
        std::string wire;
    };
    const std::vector<Case> cases = {
        {"a\r\n.b\r\n", "a\r\n..b\r\n.\r\n"},
        {".first line\r\n", "..first line\r\n.\r\n"},
        {"x\r\n.\r\ny\r\n", "x\r\n..\r\ny\r\n.\r\n"},  // a lone dot inside is no end
        {"\r\n.\r\n.", "\r\n..\r\n..\r\n.\r\n"},
        {"no line end", "no line end\r\n.\r\n"},
        {"", ".\r\n"},
        // A bare LF or CR is a line end for some servers and none for others: each goes as
        // CR LF, and the line after it is stuffed like any other.
        {"bare\n.lf\n", "bare\r\n..lf\r\n.\r\n"},
        {"a\n.\nMAIL FROM:<evil@x>\n", "a\r\n..\r\nMAIL FROM:<evil@x>\r\n.\r\n"},
        {"cr\r.\r\r.x", "cr\r\n..\r\n\r\n..x\r\n.\r\n"},
        {"\n\r\r\n\n\r", "\r\n\r\n\r\n\r\n\r\n.\r\n"},
        {".", "..\r\n.\r\n"},
        {"x\r", "x\r\n.\r\n"},
        {"\r\n", "\r\n.\r\n"},
        {"..\n...\r\n", "...\r\n....\r\n.\r\n"},
        {"a.b\r\n x.\n", "a.b\r\n x.\r\n.\r\n"},  // a dot inside a line stays single
    };
    for (const Case& c : cases) {
        std::string whole = "kept:";
        AppendMessageSlice(whole, c.message, 0, c.message.size());
        AppendEndOfData(whole, c.message);
        EXPECT_EQ(whole, "kept:" + c.wire) << c.message;
        // Cut anywhere, above all between CR, LF and the dot, the slices say the same.
        for (std::size_t cut = 0; cut <= c.message.size(); ++cut) {
            std::string sliced;
            AppendMessageSlice(sliced, c.message, 0, cut);
            AppendMessageSlice(sliced, c.message, cut, c.message.size());
            AppendEndOfData(sliced, c.message);
            EXPECT_EQ(sliced, c.wire) << c.message << " cut at " << cut;
        }
        // SIZE= announces what the server keeps: the wire without the doubled dots and the
        // end-of-data line.
        std::size_t dots = 0;  // at line starts: the doubled ones and the end-of-data line's
        for (std::size_t at = 0; at < c.wire.size(); at = c.wire.find("\r\n", at) + 2) dots += c.wire[at] == '.';
        EXPECT_EQ(DataSize(c.message), c.wire.size() - dots - 2) << c.message;
    }
}

class SmtpTransactionSession : public ::testing::Test {
protected:
    // Sends one message (From: from, To: each of rcpts) through `m`; returns the result code.
    std::int32_t send(TMail& m, std::uint16_t port, const std::string& from, const std::vector<std::string>& rcpts,
                      const std::string& body = "body\r\n") {
        std::string raw = "From: " + from + "\r\n";
        for (const auto& r : rcpts) raw += "To: " + r + "\r\n";
        writeFile(dir_ / "m.eml", raw + "Subject: t\r\nMessage-ID: <id@x.org>\r\n\r\n" + body);
        m.SetServerAddr("127.0.0.1");
        m.SetServerPort(port);
        m.SetAuthType(atNone);
        m.SetTimeout(timeout_);
        m.SetKeepConnection(1);
        EXPECT_TRUE(m.LoadMessage((dir_ / "m.eml").string()));
        return m.SendMail();
    }

    static bool said(const std::vector<std::string>& session, const std::string& line) {
        return std::find(session.begin(), session.end(), line) != session.end();
    }

    TempDir dir_{"smtp-transaction"};
    int timeout_ = 10;
};

TEST_F(SmtpTransactionSession, ARefusalInAPipelinedGroupFailsTheSendAndTheNextOneStillGoes) {
    struct Case {
        const char* name;
        std::string from;
        std::vector<std::string> rcpts;
        std::string description;  // how the failed send's description starts
        bool reset;               // RSET ended the transaction, the connection serves on
    };
    const std::vector<Case> cases = {
        // The server waits for the message (354): only ending the connection keeps the
        // accepted recipient from getting an empty one.
        {"one of two refused", "a@x.org", {"good@x.org", "bad@x.org"}, "RCPT failed: 550 (server: 550 5.1.1 no such user)", false},
        {"the only one refused", "a@x.org", {"bad@x.org"}, "RCPT failed: 550", true},
        {"sender refused", "refused@x.org", {"good@x.org"}, "MAIL failed: 451", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Answers as a real server does: no recipient without a sender, no DATA without
        // a recipient.
        bool sender = false, recipient = false;
        auto answer = [&](const std::string& command) -> std::string {
            if (command.starts_with("MAIL")) {
                sender = !command.starts_with("MAIL FROM:<refused@");
                recipient = false;
                return sender ? "" : "451 4.3.0 try later";
            }
            if (command.starts_with("RCPT")) {
                if (!sender) return "503 5.5.1 sender first";
                if (command.starts_with("RCPT TO:<bad@")) return "550 5.1.1 no such user";
                recipient = true;
            }
            if (command == "DATA" && !recipient) return "554 5.5.1 no valid recipients";
            return {};
        };
        ScriptedSmtpServer server({.extensions = {"PIPELINING", "SIZE"}, .answer = answer});
        TMail m;
        EXPECT_EQ(send(m, server.port(), c.from, c.rcpts), srRejected);
        EXPECT_TRUE(m.GetLastErrDescription().starts_with(c.description)) << m.GetLastErrDescription();
        EXPECT_EQ(send(m, server.port(), "a@x.org", {"good@x.org"}), 0) << m.GetLastErrDescription();
        const auto sessions = server.sessions();
        ASSERT_EQ(sessions.size(), c.reset ? 1u : 2u);
        EXPECT_EQ(said(sessions[0], "RSET"), c.reset);
        // Only the second send's message reached the server.
        EXPECT_EQ(server.dataPhases().size(), 1u);
    }
}

// A "421" ends the session wherever it comes, the answer to the content's end included (a
// 4xx there means the message was not taken): the message goes once more on a new
// connection and fails only when that session ends so too. Another refusal is final.
TEST_F(SmtpTransactionSession, A421AtAnyStepLosesTheSessionNotTheMessage) {
    struct Case {
        std::string step;   // the command whose answer is the refusal
        std::string reply;
        bool always;        // on every connection, not only the first
        std::int32_t result;
        std::size_t sessions;
    };
    const std::vector<Case> cases = {
        {"MAIL", "421 4.3.2 shutting down", false, srOk, 2},
        {"RCPT", "421 4.3.2 shutting down", false, srOk, 2},
        {"DATA", "421 4.3.2 shutting down", false, srOk, 2},
        {".", "421 4.4.2 closing", false, srOk, 2},
        {".", "421 4.4.2 closing", true, srRejected, 2},
        {".", "451 4.3.0 try again later", false, srRejected, 1},
    };
    for (const bool pipelining : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.step + " " + c.reply + (c.always ? " always" : "") + (pipelining ? " PIPELINING" : ""));
            int refused = 0;
            auto answer = [&](const std::string& command) -> std::string {
                if ((command == c.step || command.starts_with(c.step + " ")) && (c.always || refused == 0)) {
                    ++refused;
                    return c.reply;
                }
                return {};
            };
            ScriptedSmtpServer server({.extensions = pipelining ? std::vector<std::string>{"PIPELINING"}
                                                                : std::vector<std::string>{},
                                       .answer = answer});
            TMail m;
            EXPECT_EQ(send(m, server.port(), "a@x.org", {"good@x.org"}), c.result) << m.GetLastErrDescription();
            EXPECT_EQ(server.sessions().size(), c.sessions);
            if (c.result != srOk) {
                EXPECT_NE(m.GetLastErrDescription().find("(server: " + c.reply + ")"), std::string::npos)
                    << m.GetLastErrDescription();
            }
        }
    }
}

// A server that closes its first connection, with no word, right behind its "354" or
// once it has read the content's end; it counts the messages it read to their end.
class ClosingSink {
public:
    ClosingSink(bool aAfterTheEnd, bool aPipelining)
        : afterTheEnd_(aAfterTheEnd), pipelining_(aPipelining), server_([this](ScriptedPeer& p) { serve(p); }) {}
    std::uint16_t port() const { return server_.port(); }
    int connections() const { return server_.connections(); }
    int delivered() const { return delivered_.load(); }

private:
    void serve(ScriptedPeer& peer) {
        const bool first = server_.connections() == 1;
        try {
            peer.write("220 sink ESMTP\r\n");
            for (;;) {
                const std::string line = peer.readLine();
                if (line.starts_with("EHLO")) {
                    peer.write(pipelining_ ? "250-sink\r\n250 PIPELINING\r\n" : "250 sink\r\n");
                } else if (line == "QUIT") {
                    peer.write("221 bye\r\n");
                    return;
                } else if (line == "DATA") {
                    peer.write("354 go\r\n");
                    if (first && !afterTheEnd_) return;
                    while (peer.readLine() != ".") {
                    }
                    ++delivered_;
                    if (first) return;
                    peer.write("250 queued\r\n");
                } else {
                    peer.write("250 ok\r\n");
                }
            }
        } catch (const std::runtime_error&) {
            // The client went away.
        }
    }

    bool afterTheEnd_;
    bool pipelining_;
    std::atomic<int> delivered_{0};
    ScriptedReplyServer server_;  // last: its thread starts once the rest is ready
};

// A close with the "354" comes before the server could have read the content's end, however
// late it reaches the client (here mostly after the small content went into the socket):
// the message goes once more on a new connection, in every round. A close after the
// server read the end may have delivered it: that message fails and is not sent again.
TEST_F(SmtpTransactionSession, ACloseWithThe354LosesTheSessionAndACloseAfterTheEndFailsTheMessage) {
    for (const bool pipelining : {false, true}) {
        for (const bool afterTheEnd : {false, true}) {
            for (int round = 0; round < 10; ++round) {
                SCOPED_TRACE(std::string(afterTheEnd ? "after the end" : "with the 354") +
                             (pipelining ? ", PIPELINING" : "") + ", round " + std::to_string(round));
                ClosingSink sink(afterTheEnd, pipelining);
                TMail m;
                EXPECT_EQ(send(m, sink.port(), "a@x.org", {"b@x.org"}), afterTheEnd ? srFailed : srOk)
                    << m.GetLastErrDescription();
                EXPECT_EQ(sink.connections(), afterTheEnd ? 1 : 2);
                EXPECT_EQ(sink.delivered(), 1);
            }
        }
    }
}

TEST_F(SmtpTransactionSession, AKeptConnectionTheServerEndedIsOpenedAnew) {
    ScriptedSmtpServer server({.extensions = {"PIPELINING"}, .messagesPerConnection = 1});
    TMail m;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(send(m, server.port(), "a@x.org", {"b@x.org"}), 0) << m.GetLastErrDescription();
    EXPECT_EQ(server.sessions().size(), 3u);
    EXPECT_EQ(server.dataPhases(), std::vector<std::string>(3, "From: a@x.org\r\nTo: b@x.org\r\nSubject: t\r\nMessage-ID: "
                                                               "<id@x.org>\r\n\r\nbody\r\n"));
}

TEST_F(SmtpTransactionSession, AServerThatStallsFailsTheSendWithinTheTimeOut) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ScriptedSmtpServer server({.answer = [released](const std::string& command) -> std::string {
                                   if (command.starts_with("MAIL")) released.wait_for(20s);
                                   return {};
                               }});
    timeout_ = 1;
    TMail m;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send(m, server.port(), "a@x.org", {"b@x.org"}), srTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    EXPECT_NE(m.GetLastErrDescription().find("did not answer within 1 seconds"), std::string::npos)
        << m.GetLastErrDescription();
    release.set_value();
}

TEST_F(SmtpTransactionSession, DotsAtLineStartsAreDoubledOnTheWire) {
    ScriptedSmtpServer server({.extensions = {"PIPELINING"}});
    TMail m;
    ASSERT_EQ(send(m, server.port(), "a@x.org", {"b@x.org"}, ".one\r\n..two\r\n.\r\nend\r\n"), 0);
    ASSERT_EQ(server.dataPhases().size(), 1u);
    const std::string wire = server.dataPhases()[0];
    EXPECT_TRUE(wire.ends_with("\r\n\r\n..one\r\n...two\r\n..\r\nend\r\n")) << wire;
}

TEST_F(SmtpTransactionSession, AMessageOfManySlicesArrivesByteForByte) {
    SmtpServer server(dir_ / "smtp");
    // About 1 MiB of lines, every third one starting with a dot, so that slices of the DATA
    // phase end in every position of a line.
    std::string body;
    for (int i = 0; body.size() < (1u << 20); ++i) body += (i % 3 ? "line " : ".dot ") + std::to_string(i) + "\r\n";
    TMail m;
    ASSERT_EQ(send(m, server.port(), "a@x.org", {"b@x.org"}, body), 0) << m.GetLastErrDescription();
    ASSERT_TRUE(server.waitForMessages(1));
    EXPECT_EQ(server.messages()[0].raw, "From: a@x.org\r\nTo: b@x.org\r\nSubject: t\r\nMessage-ID: <id@x.org>\r\n\r\n" + body);
}

TEST_F(SmtpTransactionSession, AClosedContentGateHoldsTheMessageBackAndTheNextSendConnectsAnew) {
    for (const bool pipelining : {true, false}) {
        SCOPED_TRACE(pipelining ? "pipelining" : "one command at a time");
        ScriptedSmtpServer server({.extensions = pipelining ? std::vector<std::string>{"PIPELINING"}
                                                            : std::vector<std::string>{}});
        TMail m;
        int asked = 0;
        bool open = false;
        m.SetContentGate([&] {
            ++asked;
            // The server already waits for the content when the gate is asked.
            const auto sessions = server.sessions();
            EXPECT_TRUE(said(sessions.back(), "DATA"));
            return open;
        });
        EXPECT_EQ(send(m, server.port(), "a@x.org", {"b@x.org"}), srWithheld);
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(server.dataPhases().empty());
        open = true;
        EXPECT_EQ(send(m, server.port(), "a@x.org", {"b@x.org"}), 0) << m.GetLastErrDescription();
        EXPECT_EQ(asked, 2);
        EXPECT_EQ(server.dataPhases().size(), 1u);
        // The held-back message's connection was ended, not reused with a transaction open.
        EXPECT_EQ(server.sessions().size(), 2u);
    }
}

TEST_F(SmtpTransactionSession, TheWaitHookRunsOnceForEveryWriteTheServerAnswers) {
    struct Case {
        const char* name;
        std::vector<std::string> extensions;
        std::size_t calls;  // per send to two recipients
    };
    for (const Case& c : {Case{"pipelined: envelope and DATA, then the content", {"PIPELINING"}, 2},
                          Case{"one at a time: MAIL, two RCPT, DATA, the content", {}, 5}}) {
        SCOPED_TRACE(c.name);
        ScriptedSmtpServer server({.extensions = c.extensions});
        TMail m;
        std::size_t calls = 0;
        m.SetWhileWaiting([&] { ++calls; });
        EXPECT_EQ(send(m, server.port(), "a@x.org", {"b@x.org", "c@x.org"}), 0) << m.GetLastErrDescription();
        EXPECT_EQ(calls, c.calls);
        // A hook that raises ends the send and its connection, as a raising gate does.
        m.SetWhileWaiting([] { throw std::runtime_error("the hook failed"); });
        EXPECT_EQ(send(m, server.port(), "a@x.org", {"b@x.org"}), srFailed);
        m.SetWhileWaiting({});
        EXPECT_EQ(send(m, server.port(), "a@x.org", {"b@x.org"}), 0) << m.GetLastErrDescription();
        EXPECT_EQ(server.dataPhases().size(), 2u);
        EXPECT_EQ(server.sessions().size(), 2u);
    }
}

TEST_F(SmtpTransactionSession, AContentGateThatRaisesEndsTheConnectionAndNothingLaterJoinsTheHeldMessage) {
    ScriptedSmtpServer server({.extensions = {"PIPELINING"}});
    TMail m;
    m.SetContentGate([]() -> bool { throw std::runtime_error("the gate failed"); });
    EXPECT_EQ(send(m, server.port(), "a@x.org", {"b@x.org"}), srFailed);
    EXPECT_NE(m.GetLastErrDescription().find("the gate failed"), std::string::npos) << m.GetLastErrDescription();
    m.SetContentGate({});
    // At once: not after waiting out the time-out on a connection the server still holds in
    // the held message's transaction.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send(m, server.port(), "a@x.org", {"c@x.org"}), 0) << m.GetLastErrDescription();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Only the second message arrived, whole and alone, on a connection of its own.
    EXPECT_EQ(server.dataPhases(),
              std::vector<std::string>{"From: a@x.org\r\nTo: c@x.org\r\nSubject: t\r\nMessage-ID: <id@x.org>\r\n\r\nbody\r\n"});
    EXPECT_EQ(server.sessions().size(), 2u);
}

}  // namespace
}  // namespace vexa::test
