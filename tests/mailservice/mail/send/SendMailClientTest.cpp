/*
 * Drives the send client end to end against local SMTP servers and checks which bytes go out,
 * which failures stay with one item and which end the call, how session limits split a list, and
 * when a stop request takes effect. Most tests take the same path: attach a recorder, set up the
 * client, queue raw messages, call SendMails or TestConnectionParams, then compare the items, the
 * recorder and what the server received. Errors are looked for in the recorder, since the calls
 * report them there instead of throwing. Where leftovers matter, the client's working folder is
 * kept apart from the server's files.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "mailservice/mail/SendMailClient.h"
#include "mailservice/mailout/Mail.h"
#include "tests/mailservice/mail/send/SendTestSupport.h"
#include "tests/mailservice/oauth/SilentEndpoint.h"
#include "tests/support/Net.h"
#include "tests/support/ScriptedSmtpServer.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TempDir.h"

namespace vexa::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// is_empty throws for a folder that does not exist, so a wrong path makes the test fail instead of
// passing as empty.
bool folderEmpty(const fs::path& dir) { return fs::is_empty(dir); }

TEST(SendMailClient, SendsRawBytesWithHeaderOverridesAndReturnsTheMessageId) {
    TempDir dir("send-raw");
    SmtpServer server(dir / "smtp");
    fs::create_directories(dir / "work");

    // These lines are the ones a transfer could alter. SMTP doubles a dot at the start of a line,
    // so ".leading dot" travels as "..leading dot" and the server takes the extra dot off again;
    // the 8-bit bytes and the empty line must arrive as they are.
    const std::string body = crlf({"Line one", ".leading dot", "..two dots", "\xE4\xF6\xFC 8-bit bytes", "", "end"});
    // The To header is folded: bob stands on a continuation line and must still be found as a
    // recipient.
    const std::string withId = crlf({"From: App <app@example.org>", "To: Alice <alice@example.org>,",
                                     " bob@example.org", "Cc: carol@example.org", "Bcc: dave@example.org",
                                     "Reply-To: app-reply@example.org", "Subject: First",
                                     "Message-ID: <given-id-1@example.org>", "X-Mailer: Application 1.0",
                                     "X-Custom:  keep   spacing "}) +
                               "\r\n" + body;
    const std::string withoutId = crlf({"From: App <app@example.org>", "To: erin@example.org", "Subject: Second"}) +
                                  "\r\n" + body;

    Tvx_Send_MailClient client;
    ClientRecorder rec;
    rec.attach(client);
    configure(client, server, (dir / "work").string());
    client.Messages().AddUnhandledItem(withId);
    client.Messages().AddUnhandledItem(withoutId);
    client.SendMails();

    EXPECT_TRUE(rec.exceptions.empty()) << rec.exceptions.front();
    ASSERT_TRUE(server.waitForMessages(2));
    const auto got = server.messages();
    ASSERT_EQ(got.size(), 2u);

    // First: From and X-Mailer replaced in place, Reply-To (client's is empty) and Bcc
    // removed, everything else byte for byte.
    const std::string expected1 =
        crlf({"From: VEXA Sender <sender@vexa.example>", "To: Alice <alice@example.org>,", " bob@example.org",
              "Cc: carol@example.org", "Subject: First", "Message-ID: <given-id-1@example.org>",
              "X-Mailer: VEXA-Mailservice", "X-Custom:  keep   spacing "}) +
        "\r\n" + body;
    EXPECT_EQ(got[0].raw, expected1);
    EXPECT_EQ(got[0].mailFrom, "sender@vexa.example");
    // The envelope recipients come from To, Cc and Bcc in that order. Dave is still delivered to,
    // although the Bcc header itself is missing from the content that was sent.
    EXPECT_EQ(got[0].rcptTos, (std::vector<std::string>{"alice@example.org", "bob@example.org", "carol@example.org",
                                                        "dave@example.org"}));
    const auto& item1 = *client.Messages()[0];
    EXPECT_TRUE(item1.Handled());
    EXPECT_EQ(item1.SendResult(), 0);
    EXPECT_EQ(item1.SendResultDescription(), "");
    EXPECT_EQ(item1.MessageID(), "<given-id-1@example.org>");
    // The protocol starts with the result code, two spaces and the description. The description is
    // empty after a success, which leaves the two spaces directly before the line end.
    EXPECT_EQ(item1.SendProtocol().substr(0, std::string("SendResult: 0  \r\n").size()), "SendResult: 0  \r\n");
    EXPECT_NE(item1.SendProtocol().find("MAIL FROM:<sender@vexa.example>"), std::string::npos);

    // Second: a Message-ID is added, and the item carries exactly the one sent.
    const auto& item2 = *client.Messages()[1];
    // The generated id has two hex parts, the second of 24 digits, followed by the domain that
    // also stands in the sender address.
    EXPECT_TRUE(std::regex_match(item2.MessageID(), std::regex(R"(<[0-9a-f]+\.[0-9a-f]{24}@vexa\.example>)")))
        << item2.MessageID();
    // This message had neither X-Mailer nor Message-ID, so both are appended at the end of its
    // header, in this order; in the first message the existing X-Mailer line was replaced where it
    // stood.
    const std::string expected2 = crlf({"From: VEXA Sender <sender@vexa.example>", "To: erin@example.org",
                                        "Subject: Second", "X-Mailer: VEXA-Mailservice",
                                        "Message-ID: " + item2.MessageID()}) +
                                  "\r\n" + body;
    EXPECT_EQ(got[1].raw, expected2);
    // One connection served the session.
    EXPECT_EQ(got[0].session, got[1].session);
    // The connection set-up stands in the first item's protocol only.
    EXPECT_NE(item1.SendProtocol().find("EHLO"), std::string::npos);
    EXPECT_EQ(item2.SendProtocol().find("EHLO"), std::string::npos);
    // By the time SendMails returns, the files it wrote while sending are gone again.
    EXPECT_TRUE(folderEmpty(dir / "work"));
}

// The mark is the three bytes EF BB BF. Sent along, they would stand directly before the name of
// the first header, and a receiver would no longer see a From line.
TEST(SendMailClient, AByteOrderMarkBeforeTheMessageIsNotSent) {
    TempDir dir("send-bom");
    SmtpServer server(dir / "smtp");
    fs::create_directories(dir / "work");
    const std::string message =
        crlf({"From: App <app@example.org>", "To: erin@example.org", "Subject: Mark", "Message-ID: <bom-1@example.org>"}) +
        "\r\nBody\r\n";

    Tvx_Send_MailClient client;
    ClientRecorder rec;
    rec.attach(client);
    configure(client, server, (dir / "work").string());
    client.Messages().AddUnhandledItem("\xEF\xBB\xBF" + message);
    client.SendMails();

    EXPECT_TRUE(rec.exceptions.empty()) << rec.exceptions.front();
    EXPECT_EQ(client.Messages()[0]->SendResult(), 0);
    ASSERT_TRUE(server.waitForMessages(1));
    const std::string sent = server.messages().at(0).raw;
    EXPECT_TRUE(sent.starts_with("From: ")) << sent;
    EXPECT_NE(sent.find("Subject: Mark\r\n"), std::string::npos);
}

// Good and bad items alternate on purpose: the refused recipient and the text without a header
// stand between two good messages, so the last one shows that the client carries on after both
// kinds of failure.
TEST(SendMailClient, FailedItemsAndUnloadableMessagesFailAloneAndAreReported) {
    TempDir dir("send-fail");
    SmtpServerOptions opt;
    opt.rejectRecipients = {"nobody@example.org"};
    SmtpServer server(dir / "smtp", opt);
    fs::create_directories(dir / "work");

    Tvx_Send_MailClient client;
    ClientRecorder rec;
    rec.attach(client);
    configure(client, server, (dir / "work").string());
    std::vector<int> afterSend;
    // The handler is called for failed items too, even for the one that could not be loaded and so
    // never reached the server. The codes are collected in list order and compared below.
    client.SetOnAfterSendMessage([&](Tvx_Send_MailClient&, MailOut::TMail&, Tvx_MailClient_SendMessageItem& i) {
        afterSend.push_back(i.SendResult());
    });
    client.Messages().AddUnhandledItem(rawMessage("ok-1"));
    client.Messages().AddUnhandledItem(rawMessage("refused", "nobody@example.org"));
    client.Messages().AddUnhandledItem("this is no message at all\r\nno header here\r\n");
    client.Messages().AddUnhandledItem(rawMessage("ok-2"));
    client.SendMails();

    ASSERT_TRUE(server.waitForMessages(2));
    const auto& refused = *client.Messages()[1];
    EXPECT_TRUE(refused.Handled());
    EXPECT_EQ(refused.SendResult(), MailOut::srRejected);
    EXPECT_NE(refused.SendResultDescription().find("550"), std::string::npos) << refused.SendResultDescription();
    // The code is written out as 8 here, and as 3 for the load failure below, so a renumbering of
    // the constants would show up as a changed text.
    const std::string firstLine = "SendResult: 8  " + refused.SendResultDescription() + "\r\n";
    EXPECT_EQ(refused.SendProtocol().substr(0, firstLine.size()), firstLine);

    const auto& unloadable = *client.Messages()[2];
    EXPECT_TRUE(unloadable.Handled());
    EXPECT_EQ(unloadable.SendResult(), MailOut::srLoadMessageFailed);
    EXPECT_FALSE(unloadable.SendResultDescription().empty());

    for (int i : {0, 3}) {
        EXPECT_TRUE(client.Messages()[i]->Handled());
        EXPECT_EQ(client.Messages()[i]->SendResult(), 0);
    }
    EXPECT_EQ(afterSend, (std::vector<int>{0, MailOut::srRejected, MailOut::srLoadMessageFailed, 0}));
    // Each of the two failed items gives one entry, made of its code and description, and a
    // summary for the whole call closes the list: 2 + 1 = 3.
    ASSERT_EQ(rec.exceptions.size(), 3u);
    EXPECT_EQ(rec.exceptions[0], "SendResult: 8  " + refused.SendResultDescription());
    EXPECT_EQ(rec.exceptions[1], "SendResult: 3  " + unloadable.SendResultDescription());
    EXPECT_EQ(rec.exceptions[2], "Errors occurred while sending messages!");
    const auto got = server.messages();
    ASSERT_EQ(got.size(), 2u);
    // The server's second message is the fourth item of the list, as the two between them were not
    // delivered.
    EXPECT_NE(got[1].raw.find("Subject: ok-2"), std::string::npos);
    EXPECT_TRUE(folderEmpty(dir / "work"));
}

// One row: the list and limits to set, then what is expected. minutes counts units of the pause
// length given to SetPauseMinute, so it is not real time here.
struct SessionCase {
    int items;
    int maxPerSession;
    int minutes;
    std::vector<int> sessions;  // the connection each message came on
    int passwordQueries;
    int pauses;
};

TEST(SendMailClient, SessionLimitsSplitTheListAndPauseBetweenSessions) {
    // With five items and two per session the connections are 1, 1, 2, 2, 3, with a pause after
    // the second and the fourth item and one password query per session. With four items the
    // second pause still happens, and the password is asked a third time although no message is
    // left to send.
    const std::vector<SessionCase> cases = {
        {5, 2, 1, {1, 1, 2, 2, 3}, 3, 2},
        {4, 2, 1, {1, 1, 2, 2}, 3, 2},  // pauses after the fourth as well
        {3, 0, 5, {1, 1, 1}, 1, 0},     // no limit: one session whatever the pause
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("items " + std::to_string(c.items) + " max " + std::to_string(c.maxPerSession));
        TempDir dir("send-session");
        SmtpServer server(dir / "smtp");
        Tvx_Send_MailClient client;
        ClientRecorder rec;
        rec.attach(client);
        configure(client, server, dir.path().string());
        // A maximum of 0 stands for no limit, in which case the pause length has no effect.
        client.SetSessionLimits({c.maxPerSession, c.minutes});
        // Shrinks a minute to 150 ms, so the two pauses of the first row add up to at least 300 ms
        // instead of two minutes.
        client.SetPauseMinute(150ms);
        for (int i = 0; i < c.items; ++i) client.Messages().AddUnhandledItem(rawMessage("m" + std::to_string(i)));
        const auto start = std::chrono::steady_clock::now();
        client.SendMails();
        const auto elapsed = std::chrono::steady_clock::now() - start;

        EXPECT_TRUE(rec.exceptions.empty());
        ASSERT_TRUE(server.waitForMessages(static_cast<std::size_t>(c.items)));
        std::vector<int> sessions;
        for (const auto& m : server.messages()) sessions.push_back(m.session);
        EXPECT_EQ(sessions, c.sessions);
        EXPECT_EQ(rec.passwordQueries, c.passwordQueries);
        // Pauses are measured from below, because sending takes time of its own. The upper bound
        // is applied only to the row without pauses, where nothing should make the call wait.
        EXPECT_GE(elapsed, c.pauses * 150ms);
        if (c.pauses == 0) {
            EXPECT_LT(elapsed, 5s);
        }
    }
}

// With one message per session the client has to pause after the first item. The stop arrives from
// another thread, and the call must then return without starting the second.
TEST(SendMailClient, StopRequestEndsTheSessionPauseAtOnce) {
    TempDir dir("send-stop");
    SmtpServer server(dir / "smtp");
    Tvx_Send_MailClient client;
    ClientRecorder rec;
    rec.attach(client);
    configure(client, server, dir.path().string());
    // At sixty seconds a minute this pause is about 1.3e20 nanoseconds, more than a 64-bit integer
    // can hold (about 9.2e18), so it does not survive a plain conversion to the finest clock unit.
    client.SetSessionLimits({1, 2147483647});  // the longest pause a setting can ask for
    // Written by the stopper thread while SendMails is reading it through the callback, hence
    // atomic. The thread refers to this variable, so it is joined before the test ends.
    std::atomic<bool> stop{false};
    client.SetStopRequested([&] { return stop.load(); });
    client.Messages().AddUnhandledItem(rawMessage("first"));
    client.Messages().AddUnhandledItem(rawMessage("second"));
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    client.SendMails();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    stopper.join();
    // The pause asked for is weeks long: anything short of it is the stop's doing, and
    // a loaded machine may take a few seconds for the first mail.
    EXPECT_LT(elapsed, 20s);
    // A stop is no error: the second item stays unhandled with nothing reported, so a later call
    // can still send it.
    EXPECT_TRUE(client.Messages()[0]->Handled());
    EXPECT_FALSE(client.Messages()[1]->Handled());
    EXPECT_TRUE(rec.exceptions.empty());
}

TEST(SendMailClient, CallbacksSeeTheMailObjectAndTheClientOverridesWin) {
    TempDir dir("send-callbacks");
    SmtpServer server(dir / "smtp");
    Tvx_Send_MailClient client;
    ClientRecorder rec;
    rec.attach(client);
    configure(client, server, dir.path().string());
    client.SetReplyTo("replies@vexa.example");
    // The two options reach the mail object combined into one number, which the before-send
    // handler reads and the test expects to be 6.
    client.SetDeliveryNotifications({Tvx_Send_MailClient_DeliveryNotification::dnSuccess,
                                     Tvx_Send_MailClient_DeliveryNotification::dnFailure});
    std::vector<int> codes;
    std::vector<mode_t> modes;
    client.SetOnBeforeSendMessage([&](Tvx_Send_MailClient&, MailOut::TMail& m, Tvx_MailClient_SendMessageItem&) {
        codes.push_back(m.DeliveryNotification());
    });
    client.SetOnAfterSendMessage([&](Tvx_Send_MailClient&, MailOut::TMail&, Tvx_MailClient_SendMessageItem&) {
        // The folder is inspected from inside the handler because the files exist only while the
        // call is running. The server's folder lies in here as well and is left out by the
        // regular-file test; the mask strips the file type bits from the mode, leaving the
        // permissions.
        for (const auto& e : fs::directory_iterator(dir.path())) {
            struct stat st {};
            if (e.is_regular_file() && ::stat(e.path().c_str(), &st) == 0) modes.push_back(st.st_mode & 0777);
        }
    });
    // A test message: redirected to one address, whatever its raw recipients are.
    auto idx = client.Messages().AddUnhandledItem(rawMessage("redirected", "real@example.org", "Cc: cc@example.org\r\n"));
    // Clearing the recipients removes the To and Cc taken from the raw message, so neither address
    // may remain in the envelope or the header. The Reply-To set here is there to be overruled:
    // the client's own value must be the one that goes out.
    client.Messages()[idx]->SetBeforeSendAction([](MailOut::TMail& m, Tvx_MailClient_SendMessageItem&) {
        m.ClearRecipient();
        m.AddRecipient("", "tester@example.org", MailOut::rkTo);
        m.SetReplyTo("tester@example.org");
    });
    client.SendMails();

    EXPECT_TRUE(rec.exceptions.empty());
    EXPECT_EQ(codes, std::vector<int>{6});
    // After a send the session log and the call's message file are there, private to the user.
    EXPECT_EQ(modes, (std::vector<mode_t>{0600, 0600}));
    ASSERT_TRUE(server.waitForMessages(1));
    const auto got = server.messages();
    EXPECT_EQ(got[0].rcptTos, std::vector<std::string>{"tester@example.org"});
    EXPECT_NE(got[0].raw.find("\r\nTo: tester@example.org\r\n"), std::string::npos);
    EXPECT_EQ(got[0].raw.find("Cc:"), std::string::npos);
    EXPECT_NE(got[0].raw.find("\r\nReply-To: replies@vexa.example\r\n"), std::string::npos);
}

// An error thrown by the before-send handler is treated differently from a refused message. It
// ends the whole call: the item concerned and those after it stay unhandled, and its text is the
// single entry reported, without the closing summary.
TEST(SendMailClient, ABeforeSendErrorEndsTheCallAndLeavesNoFileBehind) {
    TempDir dir("send-before-error");
    SmtpServer server(dir / "smtp");
    fs::create_directories(dir / "work");
    Tvx_Send_MailClient client;
    ClientRecorder rec;
    rec.attach(client);
    configure(client, server, (dir / "work").string());
    client.SetOnBeforeSendMessage([](Tvx_Send_MailClient&, MailOut::TMail&, Tvx_MailClient_SendMessageItem& i) {
        // Picks the message by its subject, so the first passes, the second fails and the third
        // shows that the call did not go on.
        if (i.Raw_Message().find("Subject: second") != std::string::npos) EEAException::RaiseIt("before-send failed");
    });
    for (const char* s : {"first", "second", "third"}) client.Messages().AddUnhandledItem(rawMessage(s));
    client.SendMails();

    EXPECT_EQ(rec.exceptions, std::vector<std::string>{"before-send failed"});
    EXPECT_TRUE(client.Messages()[0]->Handled());
    EXPECT_FALSE(client.Messages()[1]->Handled());
    EXPECT_FALSE(client.Messages()[2]->Handled());
    ASSERT_TRUE(server.waitForMessages(1));
    // The wait above is satisfied by one message; the count shows that no second one came.
    EXPECT_EQ(server.messages().size(), 1u);
    EXPECT_TRUE(folderEmpty(dir / "work"));
}

TEST(SendMailClient, AMessageFileThatCannotBeWrittenEndsTheCallAndKeepsTheRestQueued) {
    TempDir dir("send-write-error");
    SmtpServer server(dir / "smtp");  // started before the limit below, so not bound by it
    fs::create_directories(dir / "work");
    Tvx_Send_MailClient client;
    ClientRecorder rec;
    rec.attach(client);
    configure(client, server, (dir / "work").string());
    client.Messages().AddUnhandledItem(rawMessage("first"));
    // At a little over 512 KiB this message is twice the file limit set below, while the first
    // fits easily. The failure therefore strikes in the middle of the list.
    client.Messages().AddUnhandledItem(rawMessage("big") + std::string(512 * 1024, 'x') + "\r\n");
    client.Messages().AddUnhandledItem(rawMessage("third"));

    // A full disk, as far as this process is concerned: files stop at 256 KiB.
    rlimit old{};
    // The old limits are kept because they apply to the whole process and must be put back for the
    // tests that follow. Only the soft limit is lowered, since a process may raise that again up
    // to the hard limit without special rights.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 256 * 1024;
    // By default, writing past the limit raises SIGXFSZ and kills the process. With the signal
    // ignored the write fails with an error instead, which is what the client is meant to meet;
    // this has to be in place before the limit is.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    client.SendMails();
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Comes after the limit has been lifted. The other way round, a write past the limit in
    // between would end the process.
    std::signal(SIGXFSZ, oldHandler);

    // Not the message's fault: nothing is marked failed, the rest waits for the next call.
    ASSERT_EQ(rec.exceptions.size(), 1u);
    EXPECT_NE(rec.exceptions[0].find("Cannot write file"), std::string::npos) << rec.exceptions[0];
    EXPECT_TRUE(client.Messages()[0]->Handled());
    // SendResult is 0 for these items although they were not sent, so 0 means success only
    // together with Handled.
    for (int i : {1, 2}) {
        EXPECT_FALSE(client.Messages()[i]->Handled());
        EXPECT_EQ(client.Messages()[i]->SendResult(), 0);
    }
    ASSERT_TRUE(server.waitForMessages(1));
    EXPECT_EQ(server.messages().size(), 1u);
    EXPECT_TRUE(folderEmpty(dir / "work"));
}

TEST(SendMailClient, EmptyOrHandledListsNeedNoServerAndRaiseNothing) {
    TempDir dir("send-empty");
    Tvx_Send_MailClient client;
    ClientRecorder rec;
    rec.attach(client);
    client.SetServer("127.0.0.1");
    // An attempt to connect would fail and be reported, so the empty exception list below also
    // shows that no connection was tried.
    client.SetPort(1);  // nothing listens: nothing may be sent
    client.SetWorkingDir(dir.path().string());
    // An empty list ends the call before a mail object is set up, so no password is asked for. A
    // list that holds only handled items gets one step further, as the second call shows.
    client.SendMails();
    EXPECT_EQ(rec.passwordQueries, 0);

    client.Messages().AddHandledItem(rawMessage("done"));
    client.SendMails();
    // A mail object is set up (password asked) but nothing is sent; the log file that
    // the component never wrote reads as empty instead of failing.
    EXPECT_EQ(rec.passwordQueries, 1);
    EXPECT_TRUE(rec.exceptions.empty());
    EXPECT_TRUE(rec.logs.empty());
    EXPECT_TRUE(folderEmpty(dir.path()));
}

TEST(SendMailClient, ProtocolsThatAreNotBuiltFailWithTheirName) {
    TempDir dir("send-proto");
    Tvx_Send_MailClient client;
    ClientRecorder rec;
    rec.attach(client);
    client.SetServer("127.0.0.1");
    client.SetWorkingDir(dir.path().string());
    client.SetSenderAddress("sender@vexa.example");
    // The unsupported protocol is noticed while the item is being sent, so the error ends up in
    // the item's own result and its description names the protocol.
    client.SetProtocol(MailOut::mpMsGraph);
    client.Messages().AddUnhandledItem(rawMessage("graph"));
    client.SendMails();
    const auto& item = *client.Messages()[0];
    EXPECT_EQ(item.SendResult(), MailOut::srProtocolNotSupported);
    EXPECT_NE(item.SendResultDescription().find("MsGraph"), std::string::npos);

    // The connection test has no item to carry a result: it returns false and reports through the
    // exception action. The recorder may still hold entries from the send above, which is why the
    // last one is checked.
    client.SetProtocol(MailOut::mpEWS);
    EXPECT_FALSE(client.TestConnectionParams());
    ASSERT_FALSE(rec.exceptions.empty());
    EXPECT_NE(rec.exceptions.back().find("EWS"), std::string::npos);
}

// The connection test sends a real message, so the first half checks its recipient, subject and
// content at the server. The second half uses a client with no server behind it.
TEST(SendMailClient, TestConnectionParamsSendsTheTestMessageAndReportsTheLog) {
    TempDir dir("send-check");
    SmtpServer server(dir / "smtp");
    Tvx_Send_MailClient client;
    ClientRecorder rec;
    rec.attach(client);
    configure(client, server, dir.path().string());
    client.SetCheckParamsRecipientAddress("check@example.org");
    EXPECT_TRUE(client.TestConnectionParams());
    EXPECT_TRUE(rec.exceptions.empty());
    ASSERT_TRUE(server.waitForMessages(1));
    const auto got = server.messages();
    EXPECT_EQ(got[0].rcptTos, std::vector<std::string>{"check@example.org"});
    EXPECT_NE(got[0].raw.find("Subject: 75C4F4F3-6808-488C-B0A2-34F91895AAB6\r\n"), std::string::npos);
    // "Test message from sender@vexa.example" in base64.
    EXPECT_NE(got[0].raw.find("VGVzdCBtZXNzYWdlIGZyb20gc2VuZGVyQHZleGEuZXhhbXBsZQ=="), std::string::npos);
    EXPECT_NE(got[0].raw.find("Content-Type: text/html"), std::string::npos);
    // One test reports one log, after a success as well as after the failed connection below.
    ASSERT_EQ(rec.logs.size(), 1u);
    EXPECT_FALSE(rec.logs[0].empty());

    // Nothing listening: false, the component's own description, the log still reported.
    TempDir other("send-check-gone");
    Tvx_Send_MailClient gone;
    ClientRecorder rec2;
    rec2.attach(gone);
    gone.SetServer("127.0.0.1");
    // Nothing listens on this port, so the connection is refused instead of running into the
    // time-out.
    gone.SetPort(freePort());
    gone.SetWorkingDir(other.path().string());
    gone.SetSenderAddress("sender@vexa.example");
    gone.SetAuthType(MailOut::atNone);
    EXPECT_FALSE(gone.TestConnectionParams());
    ASSERT_EQ(rec2.exceptions.size(), 1u);
    // The first letter is left out so that the text matches whether it is written with a capital
    // or not.
    EXPECT_NE(rec2.exceptions[0].find("onnect"), std::string::npos) << rec2.exceptions[0];
    EXPECT_EQ(rec2.logs.size(), 1u);
    EXPECT_TRUE(folderEmpty(other.path()));
}

// A server that accepts and never greets, and one that goes silent once the mail
// transaction begins: a stop request ends the test message's wait for it within about a
// second, though the time-out is a minute. A message of SendMails under way is not cut
// short by it (a stop there ends only the pause between sessions).
TEST(SendMailClient, AStopRequestEndsTheTestMessagesWaitForTheServerButNoMailUnderWay) {
    // Silent at MAIL FROM until the stop rows are done, then slow there: a second.
    std::mutex lock;
    // Lets the scripted server hold back its answer to MAIL FROM until the stop rows are finished.
    // The flag carries the state and is read and written under the lock; the condition variable
    // just wakes the waiting server.
    std::condition_variable changed;
    bool silentAtMailFrom = true;
    // Called with each command the client sends, and holds up MAIL FROM alone, so greeting and
    // EHLO pass without delay and the client is caught inside the transaction.
    ScriptedSmtpServer scripted({{}, [&](const std::string& command) {
                                     if (!command.starts_with("MAIL FROM")) return std::string();
                                     std::unique_lock held(lock);
                                     // Gives up after a minute, so the server is not blocked for
                                     // good if the test leaves early. Testing the flag in the
                                     // condition means that a session that arrives after the
                                     // change does not wait at all.
                                     if (!changed.wait_for(held, 60s, [&] { return !silentAtMailFrom; }))
                                         return std::string();
                                     // Released before the sleep, so the slow answer does not keep
                                     // the lock from the test or from another session.
                                     held.unlock();
                                     std::this_thread::sleep_for(1s);
                                     return std::string();
                                 }});
    SilentEndpoint silent;
    TempDir dir("send-stop-wait");
    // The two rows cover a client that waits for the greeting and one that waits for the answer to
    // MAIL FROM.
    const struct {
        const char* where;
        std::uint16_t port;
    } servers[] = {{"never greets", silent.port()}, {"silent at MAIL FROM", scripted.port()}};
    for (const auto& server : servers) {
        SCOPED_TRACE(server.where);
        Tvx_Send_MailClient client;
        ClientRecorder rec;
        rec.attach(client);
        client.SetServer("127.0.0.1");
        client.SetPort(server.port);
        client.SetWorkingDir(dir.path().string());
        // The server gives no answer in time and the time-out is 60 seconds, so a return within
        // the 10 seconds allowed below can only come from the stop.
        client.SetTimeoutSec(60);
        client.SetAuthType(MailOut::atNone);
        client.SetSenderAddress("sender@vexa.example");
        // Each row gets a fresh flag, and its thread is joined before the flag goes out of scope.
        std::atomic<bool> stop{false};
        client.SetStopRequested([&] { return stop.load(); });
        std::thread stopper([&] {
            std::this_thread::sleep_for(300ms);
            stop = true;
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(client.TestConnectionParams());
        const auto elapsed = std::chrono::steady_clock::now() - start;
        stopper.join();
        EXPECT_LT(elapsed, 10s);
        // A test cut short by a stop still reports its log and clears its files.
        EXPECT_EQ(rec.logs.size(), 1u);
        EXPECT_TRUE(folderEmpty(dir.path()));
    }
    {
        // Changed under the lock so that a session between its look at the flag and its wait
        // cannot miss the notification that follows.
        std::lock_guard held(lock);
        silentAtMailFrom = false;
    }
    changed.notify_all();

    Tvx_Send_MailClient client;
    ClientRecorder rec;
    rec.attach(client);
    client.SetServer("127.0.0.1");
    client.SetPort(scripted.port());
    client.SetWorkingDir(dir.path().string());
    client.SetTimeoutSec(60);
    client.SetAuthType(MailOut::atNone);
    client.SetSenderAddress("sender@vexa.example");
    // The stop is requested from the start and the server takes a second over MAIL FROM, so the
    // client has time to react to it wrongly. The mail must still be completed.
    client.SetStopRequested([] { return true; });
    client.Messages().AddUnhandledItem(rawMessage("under way"));
    client.SendMails();
    EXPECT_TRUE(rec.exceptions.empty()) << rec.exceptions.front();
    EXPECT_TRUE(client.Messages()[0]->Handled());
    EXPECT_EQ(client.Messages()[0]->SendResult(), 0);
    // One content in total: the test messages stopped at MAIL FROM never got as far as sending
    // theirs.
    EXPECT_EQ(scripted.dataPhases().size(), 1u);
}

}  // namespace
}  // namespace vexa::test
