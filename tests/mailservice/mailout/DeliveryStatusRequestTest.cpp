// Delivery status notifications: NOTIFY on every RCPT TO when the server offers DSN, the
// server's default otherwise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailservice/mail/SendMailClient.h"
#include "mailservice/mailout/Mail.h"
#include "tests/mailservice/mail/send/SendTestSupport.h"
#include "tests/support/ScriptedSmtpServer.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TempDir.h"

namespace vexa::test {
namespace {

using namespace vexa::MailOut;
using DN = Tvx_Send_MailClient_DeliveryNotification;

// Two recipients in two different fields, so a test can tell a parameter set on each RCPT from one
// set on the first alone.
const std::string kMessage = "From: a@x.org\r\nTo: b@x.org\r\nCc: c@x.org\r\nSubject: dsn\r\nMessage-ID: <dsn@x.org>\r\n\r\nbody\r\n";

// Sends kMessage once through a new mail object with the code; returns the log lines.
std::vector<std::string> sendWithCode(const TempDir& dir, std::uint16_t port, std::int32_t code) {
    writeFile(dir / "m.eml", kMessage);
    std::vector<std::string> log;
    TMail m;
    m.SetServerAddr("127.0.0.1");
    m.SetServerPort(port);
    m.SetAuthType(atNone);
    m.SetTimeout(10);
    m.SetKeepConnection(1);
    // The callback holds a reference to log, which is declared before m and so outlives it.
    m.SetOnWriteLog([&](TMail&, const std::string& line) { log.push_back(line); });
    EXPECT_TRUE(m.LoadMessage((dir / "m.eml").string()));
    m.SetDeliveryNotification(code);
    // EXPECT rather than ASSERT, since a fatal assertion returns void and cannot stand in a
    // function that returns a value. After a failed load or send the caller still gets the lines
    // logged so far.
    EXPECT_EQ(m.SendMail(), 0) << m.GetLastErrDescription();
    return log;
}

// Keeps the order of the session, so comparing the result also checks the number and sequence of
// recipients.
std::vector<std::string> rcptLines(const std::vector<std::string>& session) {
    std::vector<std::string> out;
    for (const std::string& line : session)
        if (line.starts_with("RCPT")) out.push_back(line);
    return out;
}

TEST(DeliveryStatusRequest, EveryRcptCarriesTheNotifyTheCodeAsksForWhenTheServerOffersDsn) {
    // notify is the exact text after the closing bracket of the address, its leading blank
    // included; empty means that the line ends at the bracket.
    struct Case {
        std::int32_t code;
        std::string notify;
    };
    // The code is a bit set: 2 success, 4 failure, 8 delay, 16 never. So 12 = 4 + 8 gives
    // FAILURE,DELAY, with the keywords in rising order of their bits. 16 | 4 | 2 = 22 gives NEVER
    // alone.
    const std::vector<Case> cases = {
        {0, ""},
        {2, " NOTIFY=SUCCESS"},
        {4, " NOTIFY=FAILURE"},
        {8, " NOTIFY=DELAY"},
        {6, " NOTIFY=SUCCESS,FAILURE"},
        {12, " NOTIFY=FAILURE,DELAY"},
        {14, " NOTIFY=SUCCESS,FAILURE,DELAY"},
        {16, " NOTIFY=NEVER"},
        {16 | 4 | 2, " NOTIFY=NEVER"},  // NEVER excludes the others
        {1, ""},                         // a bit that names no notification
    };
    TempDir dir("dsn-table");
    // With and without PIPELINING the client says the same, byte for byte.
    ScriptedSmtpServer plain({.extensions = {"DSN"}});
    ScriptedSmtpServer pipelining({.extensions = {"PIPELINING", "DSN"}});
    for (const Case& c : cases) {
        for (ScriptedSmtpServer* server : {&plain, &pipelining}) sendWithCode(dir, server->port(), c.code);
        // Equal counts make sure that back() on both servers is the session of the same case.
        ASSERT_EQ(plain.sessions().size(), pipelining.sessions().size());
        const auto session = plain.sessions().back();
        EXPECT_EQ(rcptLines(session),
                  (std::vector<std::string>{"RCPT TO:<b@x.org>" + c.notify, "RCPT TO:<c@x.org>" + c.notify}))
            << "code " << c.code;
        // Compares the whole recorded session, not just its RCPT lines.
        EXPECT_EQ(pipelining.sessions().back(), session) << "code " << c.code;
    }
    EXPECT_EQ(plain.dataPhases(), pipelining.dataPhases());
}

TEST(DeliveryStatusRequest, WithoutTheExtensionTheServersDefaultAppliesAndTheLogSaysSo) {
    TempDir dir("dsn-none");
    ScriptedSmtpServer server({.extensions = {"PIPELINING", "8BITMIME"}});
    // 6 = 2 + 4 would be SUCCESS,FAILURE with DSN on offer; here it shows up only as the "(6)" in
    // the log line.
    const auto log = sendWithCode(dir, server.port(), 6);
    EXPECT_EQ(rcptLines(server.sessions().back()), (std::vector<std::string>{"RCPT TO:<b@x.org>", "RCPT TO:<c@x.org>"}));
    bool said = false;
    for (const auto& line : log) said |= line.find("(6) are not requested: the server does not offer DSN") != std::string::npos;
    EXPECT_TRUE(said);
}

// The send client's DeliveryNotifications reach the wire; against aiosmtpd (no DSN) the
// message goes out as it always did.
TEST(DeliveryStatusRequest, TheSendClientsSettingReachesEveryRecipient) {
    TempDir dir("dsn-client");
    ScriptedSmtpServer scripted({.extensions = {"DSN", "PIPELINING"}});
    SmtpServer aiosmtpd(dir / "smtp");
    for (std::uint16_t port : {scripted.port(), aiosmtpd.port()}) {
        Tvx_Send_MailClient client;
        ClientRecorder rec;
        rec.attach(client);
        // configure is given aiosmtpd in both rounds, so SetPort has to follow it to direct the
        // first round to the scripted server.
        configure(client, aiosmtpd, dir.path().string());
        client.SetPort(port);
        client.SetDeliveryNotifications({DN::dnFailure, DN::dnDelayed});
        client.Messages().AddUnhandledItem(rawMessage("dsn", "rcpt@example.org", "Cc: copy@example.org\r\n"));
        client.SendMails();
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(rec.exceptions.empty()) << rec.exceptions.front();
        EXPECT_EQ(client.Messages()[0]->SendResult(), 0) << client.Messages()[0]->SendProtocol();
    }
    EXPECT_EQ(rcptLines(scripted.sessions().back()),
              (std::vector<std::string>{"RCPT TO:<rcpt@example.org> NOTIFY=FAILURE,DELAY",
                                        "RCPT TO:<copy@example.org> NOTIFY=FAILURE,DELAY"}));
    // Fatal, because got[0] below needs a message to be there.
    ASSERT_TRUE(aiosmtpd.waitForMessages(1));
    const auto got = aiosmtpd.messages();
    EXPECT_EQ(got[0].rcptTos, (std::vector<std::string>{"rcpt@example.org", "copy@example.org"}));
    EXPECT_TRUE(got[0].rcptOptions.empty());
    // SIZE is the one MAIL option sent, so the DSN setting adds nothing to the sender's command
    // either.
    ASSERT_EQ(got[0].mailOptions.size(), 1u);
    EXPECT_TRUE(got[0].mailOptions[0].starts_with("SIZE="));
}

}  // namespace
}  // namespace vexa::test
