/*
 * Checks the mail object from its text handling up to real sends. The first tests need no server:
 * they edit raw headers, parse and format addresses, and feed a log masker one line after another,
 * where the result for a line depends on the lines before it. The session tests share a fixture
 * that starts an SMTP server on a temporary directory; they write a message file, load it into a
 * mail object, send it, and compare the result code with what the server received. Sends that must
 * fail are checked by code and by the server's unchanged message count.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mailservice/mailout/Mail.h"
#include "mailservice/mailout/ProtocolLogMasker.h"
#include "mailservice/mailout/RawMessage.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TempDir.h"

namespace vexa::test {
namespace {

namespace fs = std::filesystem;
using namespace vexa::MailOut;

TEST(MailOutRawMessage, EditsTouchOnlyTheNamedFields) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Set runs before Remove, and Text gives the whole message back, so each case compares every
    // byte and not just the edited fields.
    auto edit = [](const std::string& raw) {
        TRawMessage m;
        EXPECT_TRUE(m.Parse(raw));
        m.Set("From", "new@x.org");
        m.Remove("Bcc");
        return m.Text();
    };
    // An existing field is replaced where it stands and takes the spelling passed to Set, so FROM
    // becomes From. A missing one goes to the end of the header, with the line end the message
    // uses.
    const std::vector<Case> cases = {
        // folded field replaced whole, neighbours and body untouched
        {"Subject: s\r\nFROM: a very\r\n\tlong name <a@x.org>\r\nBcc: b@x.org\r\n\r\nbody\r\n.\r\n",
         "Subject: s\r\nFrom: new@x.org\r\n\r\nbody\r\n.\r\n"},
        // LF-only messages keep their line ends
        {"Subject: s\nTo: t@x.org\n\nbody\n", "Subject: s\nTo: t@x.org\nFrom: new@x.org\n\nbody\n"},
        // duplicates collapse into one
        {"From: a@x.org\r\nFrom: b@x.org\r\n\r\n", "From: new@x.org\r\n\r\n"},
        // a header without body gets its blank line
        {"Subject: only", "Subject: only\r\nFrom: new@x.org\r\n\r\n"},
        // blanks before the colon: still the field of that name
        {"Subject : s\r\nFrom\t: a@x.org\r\nBcc :b@x.org\r\n\r\nbody", "Subject : s\r\nFrom: new@x.org\r\n\r\nbody"},
    };
    for (const auto& c : cases) EXPECT_EQ(edit(c.in), c.out);

    const std::string untouched = "X-A:  spaced \r\nX-B: v\r\n  folded\r\n\r\n\r\nbody";
    TRawMessage m;
    ASSERT_TRUE(m.Parse(untouched));
    EXPECT_EQ(m.Text(), untouched);
    // The name is matched whatever its case. Unfolding drops only the CR LF, so both blanks that
    // began the continuation line stay in the value.
    EXPECT_EQ(m.Value("x-b"), "v  folded");
    ASSERT_TRUE(m.Parse("X-C \t: v\r\n\r\n"));
    EXPECT_EQ(m.Value("X-C"), "v");
    // A first line without a colon and an empty text are refused, while the header-only "Subject:
    // only" above parses.
    EXPECT_FALSE(TRawMessage().Parse("no header line\r\n\r\nbody"));
    EXPECT_FALSE(TRawMessage().Parse(""));
}

TEST(MailOutRawMessage, AddressesAndDisplayNames) {
    // The comma inside the quotes does not split the list, and the group "team: ...;" yields its
    // members without its name.
    EXPECT_EQ(ParseAddressList("\"Doe, John\" <john@x.org>, team: a@x.org, b@x.org;, c@x.org"),
              (std::vector<std::string>{"john@x.org", "a@x.org", "b@x.org", "c@x.org"}));
    EXPECT_EQ(FormatAddress("", "a@x.org"), "a@x.org");
    EXPECT_EQ(FormatAddress("Plain Name", "a@x.org"), "Plain Name <a@x.org>");
    // A comma would separate addresses, so this name needs quotes; a name outside ASCII becomes a
    // base64 encoded word instead.
    EXPECT_EQ(FormatAddress("Doe, John", "a@x.org"), "\"Doe, John\" <a@x.org>");
    EXPECT_EQ(FormatAddress("Müller", "a@x.org"), "=?UTF-8?B?TcO8bGxlcg==?= <a@x.org>");
}

// The order of these calls matters: the masker follows the dialogue, and the same kind of client
// line is shown or hidden depending on the replies before it.
TEST(MailOutLogMasker, HidesEveryAuthenticationPayload) {
    TProtocolLogMasker m;
    m.SetSecrets({"topsecret"});
    EXPECT_EQ(m.Client("EHLO host"), "EHLO host");
    EXPECT_EQ(m.Client("AUTH PLAIN AHVzZXIAdG9wc2VjcmV0"), "AUTH PLAIN ****");
    EXPECT_EQ(m.Server("235 ok"), "235 ok");
    // No payload on this line, so it stays whole; the client's answers to the 334 replies that
    // follow are hidden entirely.
    EXPECT_EQ(m.Client("AUTH LOGIN"), "AUTH LOGIN");
    EXPECT_EQ(m.Server("334 VXNlcm5hbWU6"), "334 VXNlcm5hbWU6");
    EXPECT_EQ(m.Client("dXNlcg=="), "****");
    EXPECT_EQ(m.Server("334 UGFzc3dvcmQ6"), "334 UGFzc3dvcmQ6");
    EXPECT_EQ(m.Client("dG9wc2VjcmV0"), "****");
    EXPECT_EQ(m.Server("535 denied"), "535 denied");
    EXPECT_EQ(m.Client("MAIL FROM:<a@x.org>"), "MAIL FROM:<a@x.org>");  // exchange over
    EXPECT_EQ(m.Text("password topsecret seen"), "password **** seen");
    // The login an HTTP proxy's CONNECT carries.
    EXPECT_EQ(m.Client("Proxy-Authorization: Basic cHJveHk6c2VjcmV0"), "Proxy-Authorization: Basic ****");
    // The header name matches in any case and the missing blank after the colon is kept. Without a
    // scheme word, as in the next check, the whole value is hidden.
    EXPECT_EQ(m.Client("proxy-authorization:Basic cHJveHk6c2VjcmV0"), "proxy-authorization:Basic ****");
    EXPECT_EQ(m.Client("Proxy-Authorization: cHJveHk6c2VjcmV0"), "Proxy-Authorization: ****");
    EXPECT_EQ(m.Client("CONNECT 127.0.0.1:25 HTTP/1.1"), "CONNECT 127.0.0.1:25 HTTP/1.1");
}

class MailOutSession : public ::testing::Test {
protected:
    // server_ is built from dir_, so dir_ must stay declared before it; members are also destroyed
    // in reverse, which ends the server before its directory.
    MailOutSession() : server_(dir_ / "smtp") { fs::create_directories(dir_ / "work"); }

    std::string writeMessage(const std::string& name, const std::string& raw) {
        const fs::path p = dir_ / "work" / name;
        writeFile(p, raw);
        return p.string();
    }

    // Not the SetUp hook of GoogleTest: each test calls it for its own mail object.
    void setUp(TMail& m) {
        m.SetServerAddr("127.0.0.1");
        m.SetServerPort(server_.port());
        m.SetAuthType(atNone);
        m.SetTimeout(10);
    }

    TempDir dir_{"mailout"};
    SmtpServer server_;
};

TEST_F(MailOutSession, KeepConnectionDecidesHowManyConnectionsServeTheSends) {
    const std::string file = writeMessage("m.eml", "From: a@x.org\r\nTo: b@x.org\r\nSubject: k\r\n\r\nbody\r\n");
    // A new mail object per round: with 1 its three sends share session 1, with 0 they take
    // sessions 2, 3 and 4.
    for (int keep : {1, 0}) {
        TMail m;
        setUp(m);
        m.SetKeepConnection(keep);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(m.LoadMessage(file));
            ASSERT_EQ(m.SendMail(), 0) << m.GetLastErrDescription();
        }
    }
    ASSERT_TRUE(server_.waitForMessages(6));
    std::vector<int> sessions;
    for (const auto& msg : server_.messages()) sessions.push_back(msg.session);
    EXPECT_EQ(sessions, (std::vector<int>{1, 1, 1, 2, 3, 4}));
}

TEST_F(MailOutSession, LogFileIsWrittenByNameEvenAfterTheCallerTruncatedIt) {
    // The Message-ID value sits wholly on the continuation line; MessageID() must return it
    // without the fold's blank.
    const std::string file = writeMessage("m.eml", "From: a@x.org\r\nTo: b@x.org\r\nMessage-ID:\r\n <folded@x.org>\r\n\r\nb\r\n");
    const fs::path log = dir_ / "work" / "session.log";
    TMail m;
    setUp(m);
    m.SetKeepConnection(1);
    m.SetLogFileName(log.string());
    std::vector<std::string> lines;
    m.SetOnWriteLog([&](TMail& sender, const std::string& line) {
        EXPECT_EQ(&sender, &m);
        lines.push_back(line);
    });
    ASSERT_TRUE(m.LoadMessage(file));
    ASSERT_EQ(m.SendMail(), 0);
    EXPECT_EQ(m.MessageID(), "<folded@x.org>");
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    // The mask strips the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string expected;
    // The file must hold exactly the lines given to the callback, each ended by CR LF.
    for (const auto& l : lines) expected += l + "\r\n";
    EXPECT_EQ(readFile(log), expected);
    EXPECT_NE(expected.find("RCPT TO:<b@x.org>"), std::string::npos);

    fs::resize_file(log, 0);
    lines.clear();
    // Sent without another LoadMessage: the loaded message stays available after a send.
    ASSERT_EQ(m.SendMail(), 0);
    const std::string second = readFile(log);
    EXPECT_NE(second.find("MAIL FROM:<a@x.org>"), std::string::npos);
    EXPECT_EQ(second.find("EHLO"), std::string::npos);  // the kept connection is reused
}

TEST_F(MailOutSession, AFailedLoadFailsOnlyItsOwnSend) {
    TMail m;
    setUp(m);
    EXPECT_FALSE(m.LoadMessage((dir_ / "work" / "missing.eml").string()));
    // The failed load is remembered and reported by the send, with the file name in the
    // description; the next successful load clears it.
    EXPECT_EQ(m.SendMail(), srLoadMessageFailed);
    EXPECT_NE(m.GetLastErrDescription().find("missing.eml"), std::string::npos);
    const std::string ok = writeMessage("ok.eml", "From: a@x.org\r\nTo: b@x.org\r\n\r\nb\r\n");
    ASSERT_TRUE(m.LoadMessage(ok));
    EXPECT_EQ(m.SendMail(), 0) << m.GetLastErrDescription();
    const std::string noRcpt = writeMessage("norcpt.eml", "From: a@x.org\r\nSubject: none\r\n\r\nb\r\n");
    ASSERT_TRUE(m.LoadMessage(noRcpt));
    EXPECT_EQ(m.SendMail(), srNoRecipient);
    EXPECT_TRUE(server_.waitForMessages(1));
    // Of the three sends only the middle one may arrive.
    EXPECT_EQ(server_.messages().size(), 1u);
}

TEST_F(MailOutSession, LineBreaksInValuesInjectNoHeaderAndNoCommand) {
    const std::string file = writeMessage("m.eml", "From: a@x.org\r\nTo: b@x.org\r\nSubject: s\r\n\r\nbody\r\n");
    TMail m;
    setUp(m);
    ASSERT_TRUE(m.LoadMessage(file));
    // In header values each CR and each LF turns into one blank, so CR LF gives two and the
    // doubled one in the mailer gives four.
    m.SetReplyTo("r@x.org\r\nBcc: evil@x.org");
    m.SetMailer("M\r\n\r\ninjected body");
    ASSERT_EQ(m.SendMail(), 0) << m.GetLastErrDescription();
    ASSERT_TRUE(server_.waitForMessages(1));
    const auto got = server_.messages();
    EXPECT_NE(got[0].raw.find("\r\nReply-To: r@x.org  Bcc: evil@x.org\r\n"), std::string::npos) << got[0].raw;
    EXPECT_NE(got[0].raw.find("\r\nX-Mailer: M    injected body\r\n"), std::string::npos) << got[0].raw;
    EXPECT_EQ(got[0].raw.find("\r\nBcc:"), std::string::npos);
    EXPECT_EQ(got[0].rcptTos, std::vector<std::string>{"b@x.org"});

    const std::vector<std::string> unsafe = {"a@x.org>\r\nRCPT TO:<evil@x.org", std::string("a@x.org\0x", 9)};
    for (const std::string& address : unsafe) {
        m.SetReturnPath(address);
        ASSERT_TRUE(m.LoadMessage(file));
        EXPECT_EQ(m.SendMail(), srInvalidSettings);
    }
    // Clears the bad sender, so that the next refusal can come only from the recipient.
    m.SetReturnPath("");
    ASSERT_TRUE(m.LoadMessage(file));
    // One good recipient does not rescue the send: the bad one beside it fails the whole message.
    m.AddRecipientEx("c@x.org", rkTo);
    m.AddRecipient("", "d@x.org\r\nDATA", rkTo);
    EXPECT_EQ(m.SendMail(), srInvalidSettings);
    EXPECT_EQ(server_.messages().size(), 1u);
}

}  // namespace
}  // namespace vexa::test
