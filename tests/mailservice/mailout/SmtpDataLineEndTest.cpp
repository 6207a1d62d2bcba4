// A queued message's content, whatever line ends it holds, reaches the server as content:
// the DATA phase as a server records it byte for byte, with bodies that would end it early
// or smuggle commands on a server that takes a bare LF (or CR) for a line end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "mailservice/mailout/Mail.h"
#include "mailservice/mailout/SmtpSession.h"
#include "tests/support/ScriptedReplyServer.h"
#include "tests/support/TempDir.h"

namespace vexa::test {
namespace {

using namespace vexa::MailOut;

// An SMTP server that records the MAIL command and the raw bytes of each DATA phase, up to
// the strict end-of-data sequence CR LF "." CR LF. It offers SIZE and PIPELINING.
class RawDataServer {
  public:
    struct Transaction {
        std::string mail;  // the MAIL FROM line
        std::string data;  // the bytes between the 354 and the final CR LF "." CR LF (that CR LF kept)
    };

    RawDataServer() : server_([this](ScriptedPeer& peer) { serve(peer); }) {}
    std::uint16_t port() const { return server_.port(); }
    int connections() const { return server_.connections(); }
    std::vector<Transaction> transactions() const {
        std::lock_guard lock(lock_);
        return transactions_;
    }

  private:
    void serve(ScriptedPeer& peer) {
        try {
            peer.write("220 raw ESMTP\r\n");
            std::string mail;
            for (;;) {
                const std::string line = peer.readLine();
                if (line.starts_with("EHLO")) {
                    peer.write("250-raw\r\n250-SIZE 100000000\r\n250 PIPELINING\r\n");
                } else if (line.starts_with("MAIL")) {
                    mail = line;
                    peer.write("250 ok\r\n");
                } else if (line == "DATA") {
                    peer.write("354 go ahead\r\n");
                    std::string data = readData(peer);
                    {
                        std::lock_guard lock(lock_);
                        transactions_.push_back({mail, std::move(data)});
                    }
                    peer.write("250 queued\r\n");
                } else if (line == "QUIT") {
                    peer.write("221 bye\r\n");
                    return;
                } else {
                    peer.write("250 ok\r\n");
                }
            }
        } catch (const std::runtime_error&) {
            // The client went away.
        }
    }

    // Reads up to the end-of-data sequence and never past it: as long as the bytes read end
    // in k bytes of the sequence, at least 5 - k more belong to the DATA phase. (An empty
    // message's phase is ".\r\n" alone: the bytes are read as if a CR LF came before them.)
    static std::string readData(ScriptedPeer& peer) {
        static const std::string kEnd = "\r\n.\r\n";
        std::string seen = "\r\n";
        for (;;) {
            std::size_t matched = 0;
            for (std::size_t k = kEnd.size() - 1; k > 0; --k)
                if (seen.ends_with(kEnd.substr(0, k))) {
                    matched = k;
                    break;
                }
            seen += peer.readExact(kEnd.size() - matched);
            if (seen.ends_with(kEnd) && seen.size() >= kEnd.size())
                return seen.substr(2, seen.size() - 2 - 3);
        }
    }

    mutable std::mutex lock_;
    std::vector<Transaction> transactions_;
    ScriptedReplyServer server_;  // last: its thread starts once the rest is ready
};

struct NoLog final : TSmtpLog {
    void Line(const std::string&) override {}
    void Flush() override {}
};

// What a server keeps of the message: each line end CR LF, a last one where none was.
std::string normalised(const std::string& message) {
    std::string out;
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') continue;
        if (message[i] == '\r' || message[i] == '\n')
            out += "\r\n";
        else
            out += message[i];
    }
    if (!out.empty() && !out.ends_with("\r\n")) out += "\r\n";
    return out;
}

// Up to 40 bytes of `text` from `at`, line ends shown as \r and \n.
std::string shown(const std::string& text, std::size_t at) {
    std::string out;
    for (char c : text.substr(std::min(at, text.size()), 40))
        out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    return out;
}

// A message whose `tail` begins at byte `offset`, after lines that end in a bare LF (the
// last of them right before `tail`), from a header that ends in bare LFs too.
std::string at(std::size_t offset, const std::string& tail) {
    std::string m = "Subject: edge\n\n";
    while (m.size() + 100 <= offset) m += std::string(99, 'a') + "\n";
    if (m.size() < offset) m += std::string(offset - m.size() - 1, 'b') + "\n";
    return m + tail;
}

TEST(SmtpDataLineEnds, NoContentEndsTheDataPhaseOrReachesTheServerAsACommand) {
    constexpr std::size_t kEdge = TSmtpSession::kDataSlice;  // where the second slice starts
    struct Case {
        const char* name;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"LF only, with a dot line and commands after it",
         "From: a@x.org\nTo: b@x.org\nSubject: lf\n\nline\n.hidden\n.\nMAIL FROM:<evil@x>\nRCPT "
         "TO:<c@y.org>\nDATA\n"
         "evil\n.\nQUIT\n"},
        {"CR only", "From: a@x.org\rSubject: cr\r\rline\r.\r.hidden\rMAIL FROM:<evil@x>\r"},
        {"mixed", "Subject: mixed\r\n\nCR LF\r\nLF\nCR\r.\r\n\n\r.\n\r\r\n.x\r\nend\r\n"},
        {"a dot line amid CR LF", "Subject: dot\r\n\r\nbefore\r\n.\r\nafter\r\n"},
        {"dot lines", "Subject: dots\n\n..\n...\r\n..x\r.\n"},
        {"no final line end", "Subject: open\n\nlast line"},
        {"no final line end after a bare-LF dot", "Subject: open\n\nx\n."},
        {"\".\\n\" straddling the slice edge", at(kEdge - 1, ".\nMAIL FROM:<evil@x>\n")},
        {"\".\\n\" at the start of the second slice", at(kEdge, ".\nMAIL FROM:<evil@x>\n.\n")},
        {"a CR ending one slice and its LF starting the next", at(kEdge - 1, "\r\n.\r\nafter\n")},
        {"a bare CR ending one slice and a dot starting the next",
         at(kEdge - 1, "\r.\rMAIL FROM:<evil@x>\r")},
    };
    RawDataServer server;
    TSmtpSettings settings;
    settings.host = "127.0.0.1";
    settings.port = server.port();
    settings.authType = atNone;
    settings.timeoutSec = 20;
    settings.keepConnection = true;
    TSmtpSession session;
    NoLog log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TSmtpResult result = session.Send(settings, {"a@x.org", {"b@x.org"}, 0}, c.message, log);
        ASSERT_EQ(result.code, 0) << result.description;
        const auto transactions = server.transactions();
        ASSERT_FALSE(transactions.empty());
        const RawDataServer::Transaction& t = transactions.back();

        // No bare CR or LF, and no line that is only a dot, before the end-of-data line.
        for (std::size_t i = 0; i < t.data.size(); ++i) {
            if (t.data[i] == '\r') {
                ASSERT_TRUE(i + 1 < t.data.size() && t.data[i + 1] == '\n') << "bare CR at " << i;
            }
            if (t.data[i] == '\n') {
                ASSERT_TRUE(i > 0 && t.data[i - 1] == '\r') << "bare LF at " << i;
            }
        }
        ASSERT_TRUE(t.data.ends_with("\r\n"));
        std::string kept;
        for (std::size_t start = 0; start < t.data.size();) {
            const std::size_t end = t.data.find("\r\n", start);
            const std::string line = t.data.substr(start, end - start);
            ASSERT_NE(line, ".") << "a line of only a dot at " << start;
            kept += (line.starts_with('.') ? line.substr(1) : line) + "\r\n";
            start = end + 2;
        }
        const std::string want = normalised(c.message);
        if (kept != want) {
            const std::size_t from =
                std::mismatch(kept.begin(), kept.end(), want.begin(), want.end()).first - kept.begin();
            ADD_FAILURE() << "the kept message differs from byte " << from << ": \"" << shown(kept, from)
                          << "\" where \"" << shown(want, from) << "\" was sent";
        }
        // The size announced is the size kept (a server may refuse a message larger than it).
        EXPECT_EQ(t.mail, "MAIL FROM:<a@x.org> SIZE=" + std::to_string(kept.size()));
    }
    // One transaction per message, on one connection: nothing was taken for a command.
    EXPECT_EQ(server.transactions().size(), cases.size());
    EXPECT_EQ(server.connections(), 1);
}

TEST(SmtpDataLineEnds, AQueuedMessageWithBareLfLinesGoesOutAsOneMessageThroughTheMailObject) {
    // As a raw message stored with LF line ends reaches the mail object: its header is edited
    // (X-Mailer, Message-ID) and its body holds a dot line and commands after it.
    const std::string body = "line\n.hidden\n.\nMAIL FROM:<evil@x>\nRCPT TO:<c@y.org>\nDATA\nevil\n.\n";
    TempDir dir{"smtp-line-ends"};
    writeFile(dir / "m.eml", "From: a@x.org\nTo: b@x.org\nSubject: lf\n\n" + body);
    RawDataServer server;
    TMail m;
    m.SetServerAddr("127.0.0.1");
    m.SetServerPort(server.port());
    m.SetAuthType(atNone);
    m.SetTimeout(20);
    m.SetMailer("test");
    ASSERT_TRUE(m.LoadMessage((dir / "m.eml").string()));
    ASSERT_EQ(m.SendMail(), 0) << m.GetLastErrDescription();
    const auto transactions = server.transactions();
    ASSERT_EQ(transactions.size(), 1u);
    const std::string& data = transactions[0].data;
    // The body arrives as content, each line stuffed where it starts with a dot.
    EXPECT_TRUE(
        data.ends_with("\r\n\r\nline\r\n..hidden\r\n..\r\nMAIL FROM:<evil@x>\r\nRCPT TO:<c@y.org>\r\n"
                       "DATA\r\nevil\r\n..\r\n"))
        << data;
    // Header lines included, edited or not, every line ends with CR LF.
    for (std::size_t at = 0; (at = data.find('\n', at)) != std::string::npos; ++at)
        EXPECT_TRUE(at > 0 && data[at - 1] == '\r') << "bare LF at " << at;
}

}  // namespace
}  // namespace vexa::test
