/*
 * Drives a receiving mail client through whole sessions, mostly against a real Dovecot server over
 * POP3 and IMAP, and checks what it hands over, deletes, logs and reports. A typical test delivers
 * messages, builds an Account, sets callbacks or filter options, runs an operation and then
 * compares the callback records with the server's message count. Account gathers errors and log
 * lines across operations, so a test that wants the output of one operation clears them first. A
 * scripted IMAP server and a small SOCKS5 proxy stand in where a real server could not show the
 * behaviour, such as sudden silence or a count of relayed connections.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "mailservice/mail/ReceiveMailClient.h"
#include "mailservice/mailin/MailServer.h"
#include "tests/support/Dovecot.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScriptedImapServer.h"
#include "tests/support/TempDir.h"

using namespace vexa;
using vexa::test::Dovecot;
using RT = Tvx_MailClient_ReceiveMessageItems_ReportType;

namespace {

// The subject also forms the Message-ID and the body, so two subjects give two distinct messages.
// extra goes inside the header block and must therefore end each of its lines with CRLF; the CRLF
// before "Text" is the blank line that ends the headers.
std::string message(const std::string& subject, const std::string& extra = "") {
    return "From: Absender <from@example.com>\r\nTo: inbox@vexa-test.de\r\nSubject: " + subject +
           "\r\nDate: Fri, 11 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" + subject + "@example.com>\r\n" +
           extra + "\r\nText " + subject + "\r\n";
}

std::string fixture(const std::string& name) {
    return vexa::test::readFile(std::filesystem::path(VEXA_TEST_SUPPORT_DIR) / "fixtures" / "reports" / name);
}

// A receive client for the Dovecot account; the password comes only through the action.
struct Account {
    Tvx_Receive_MailClient client;
    std::vector<std::string> errors;
    std::vector<std::string> log;

    // Anything but IMAP4 gets the POP3 port, so a test for another port or protocol has to set its
    // own. The callbacks capture this, which means an Account must stay where it was built: a copy
    // or move would leave them writing into the old object.
    Account(const Dovecot& d, int protocol) {
        client.SetServer("127.0.0.1");
        client.SetPort(protocol == MailIn::ProtocolIMAP4 ? d.imapPort() : d.pop3Port());
        client.SetUserName(Dovecot::user());
        client.SetProtocol(protocol);
        client.SetTimeoutSec(20);
        // No SetUserPassword call is made, so a login that succeeds proves the password came
        // through this action.
        client.SetQueryPasswordAction(
            [](Tvx_Custom_MailClient&, std::string& p) { p = Dovecot::password(); });
        client.SetExceptionAction(
            [this](Tvx_Custom_MailClient&, const std::exception& e) { errors.push_back(e.what()); });
        // Lines are appended, not replaced: after two operations log holds both conversations in
        // order.
        client.SetLogChangedAction([this](Tvx_Custom_MailClient&, TLogLines& lines) {
            log.insert(log.end(), lines.begin(), lines.end());
        });
    }

    // Indexes the received items by subject, so messages with equal subjects collapse into one
    // entry and size() counts distinct subjects. Looking up an absent subject with [] inserts an
    // empty item, which is why tests check the size or the item before they use it.
    std::map<std::string, Ivx_MailClient_ReceiveMessageItem> retrieve() {
        std::map<std::string, Ivx_MailClient_ReceiveMessageItem> bySubject;
        client.RetrieveMails();
        for (const auto& item : client.Messages()) bySubject[item->PropertyValue("Subject")] = item;
        return bySubject;
    }

    std::string logText() const {
        std::string t;
        for (const auto& l : log) t += l + "\n";
        return t;
    }
};

}  // namespace

// Two cycles on one client show that POP3 has no memory of earlier messages: all three arrive
// again, with the same data.
TEST(ReceiveMailClient, Pop3HandsOverEveryMessageInEveryCycleWithItsData) {
    Dovecot dovecot;
    const std::string plain = message("eins", "Reply-To: Buchhaltung <buha@example.com>\r\n");
    dovecot.deliver(plain);
    dovecot.deliver(message("zwei"));
    dovecot.deliver(fixture("failed-delivery.eml"));
    Account account(dovecot, MailIn::ProtocolPOP3);
    int uidlQueries = 0;
    // Counts whether the client asks for known UIDLs; over POP3 the count must still be 0 after
    // both cycles.
    account.client.SetOnQryUIDLListAction([&](Tvx_Receive_MailClient&, TStringList&) { ++uidlQueries; });

    for (int cycle = 0; cycle < 2; ++cycle) {
        auto items = account.retrieve();
        // Has to be an ASSERT: with a message lacking, the lookups below would yield empty items
        // and the test would dereference them.
        ASSERT_EQ(items.size(), 3u) << account.logText();
        const auto& eins = items["eins"];
        // Compares the exact bytes, CRLFs included, and the size is that same byte count.
        EXPECT_EQ(eins->Raw_Message(), plain);
        EXPECT_EQ(eins->Size(), static_cast<std::int32_t>(plain.size()));
        EXPECT_FALSE(eins->UIDL().empty());
        EXPECT_FALSE(eins->IsReport());
        EXPECT_EQ(eins->ReportType(), RT::rtNoReport);
        // A vector comparison, so the order of the "Name=Value" entries counts too. This message
        // has five; "zwei" has no Reply-To and is left with the first three.
        EXPECT_EQ(eins->Properties(), (std::vector<std::string>{
                                          "FromAddress=from@example.com", "FromName=Absender", "Subject=eins",
                                          "ReplyToAddress=buha@example.com", "ReplyToName=Buchhaltung"}));
        // An absent property reads as an empty string rather than raising.
        EXPECT_EQ(items["zwei"]->PropertyValue("ReplyToAddress"), "");
        EXPECT_EQ(items["zwei"]->Properties().size(), 3u);
        const auto& report = items["Undelivered Mail Returned to Sender"];
        ASSERT_TRUE(report);
        EXPECT_TRUE(report->IsReport());
        EXPECT_EQ(report->ReportType(), RT::rtFailureReport);
        EXPECT_EQ(report->AttachmentCount(), 2);  // the status part and the returned message
    }
    EXPECT_EQ(uidlQueries, 0);
    // front() on an empty vector would be undefined, but gtest evaluates the streamed part just
    // when the check fails, and then there is an error to show. The same pattern recurs below.
    EXPECT_TRUE(account.errors.empty()) << account.errors.front();
    EXPECT_EQ(dovecot.messageCount(), 3u);  // retrieving deletes nothing
    // The log must show the conversation without the password, and QUIT shows that the POP3
    // session was closed in an orderly way.
    EXPECT_EQ(account.logText().find(Dovecot::password()), std::string::npos);
    EXPECT_NE(account.logText().find("QUIT"), std::string::npos);
}

// Follows four messages through the paired callbacks. In each pair the event runs first and the
// action second, and both work on the same list or flag. UID 2 is known and skipped, UID 3 is
// claimed by the event, and UIDs 1 and 4 reach the action and the message list.
TEST(ReceiveMailClient, ImapSkipsKnownUidlsExactlyAndCallbacksDecideHandlingAndDeletion) {
    Dovecot dovecot;
    for (const char* s : {"a", "b", "c", "d"}) dovecot.deliver(message(s));
    Account account(dovecot, MailIn::ProtocolIMAP4);
    // UIDs 1..4; "01" is not "1": only an exact match is skipped.
    account.client.SetOnQryUIDLList([](Tvx_Receive_MailClient&, TStringList& l) { l.Add("2"); });
    // Adds to the list the event has already filled, so the client sees both "2" and "01" as
    // known.
    account.client.SetOnQryUIDLListAction([](Tvx_Receive_MailClient&, TStringList& l) { l.Add("01"); });
    std::vector<std::string> byEvent, byAction;
    // Subject "c" is UID 3. Setting handled keeps it from the action and out of Messages(), though
    // the event itself still sees it.
    account.client.SetOnItemReceived(
        [&](Tvx_Receive_MailClient&, const Ivx_MailClient_ReceiveMessageItem& item, bool& handled) {
            byEvent.push_back(item->UIDL());
            handled = item->PropertyValue("Subject") == "c";
        });
    // Leaves the flag untouched, so items 1 and 4 count as not handled and are kept.
    account.client.SetOnItemReceivedAction([&](Tvx_Receive_MailClient&,
                                               const Ivx_MailClient_ReceiveMessageItem& item,
                                               bool&) { byAction.push_back(item->UIDL()); });
    std::vector<std::string> asked;
    // Votes to delete 1 and 2. The action then withdraws 1, so only 2 goes and three of the four
    // messages remain.
    account.client.SetOnQryDeleteMailFromServer(
        [&](Tvx_Receive_MailClient&, const std::string& uidl, bool& del) {
            asked.push_back(uidl);
            del = uidl == "1" || uidl == "2";
        });
    account.client.SetOnQryDeleteMailFromServerAction(
        [](Tvx_Receive_MailClient&, const std::string& uidl, bool& del) {
            if (uidl == "1") del = false;  // the action has the last word
        });

    account.client.RetrieveMails();
    EXPECT_TRUE(account.errors.empty());
    EXPECT_EQ(byEvent, (std::vector<std::string>{"1", "3", "4"}));
    EXPECT_EQ(byAction, (std::vector<std::string>{"1", "4"}));  // not for the handled one
    std::set<std::string> kept;
    for (const auto& item : account.client.Messages()) kept.insert(item->UIDL());
    EXPECT_EQ(kept, (std::set<std::string>{"1", "4"}));
    EXPECT_EQ(asked, (std::vector<std::string>{"1", "2", "3", "4"}));  // skipped ones too
    EXPECT_EQ(dovecot.messageCount(), 3u);                             // only UID 2 deleted

    // The next call starts with an empty list.
    account.client.SetOnItemReceived(nullptr);
    // Passing nullptr removes a callback. Without the two events nobody claims "c" any more and
    // nobody asks for a deletion.
    account.client.SetOnQryDeleteMailFromServer(nullptr);
    // A list carried over from the first call would count 5 here: the two kept items plus the
    // three received now.
    account.client.RetrieveMails();
    EXPECT_EQ(account.client.Messages().Count(), 3);  // 1, 3 and 4 left on the server
}

// Sends one fixture per report type through a real server, so the type is worked out from a
// message that has made the trip and not from the file directly.
TEST(ReceiveMailClient, EveryReportFixtureArrivesWithItsReportType) {
    Dovecot dovecot;
    // Keyed by fixture file. The subject is how retrieve() finds the item again, so the four
    // subjects must differ and must match the files exactly.
    const std::map<std::string, std::pair<std::string, RT>> cases = {
        {"failed-delivery.eml", {"Undelivered Mail Returned to Sender", RT::rtFailureReport}},
        {"delayed-delivery.eml", {"Warning: could not send message for past 4 hours", RT::rtDelayedReport}},
        {"read-notice-displayed.eml", {"Gelesen: Lieferschein 42", RT::rtReadReceipt}},
        {"read-notice-deleted.eml", {"Not read: Mahnung 17", RT::rtReceiptDeleted}},
    };
    for (const auto& [file, expected] : cases) dovecot.deliver(fixture(file));
    Account account(dovecot, MailIn::ProtocolIMAP4);
    auto items = account.retrieve();
    ASSERT_EQ(items.size(), cases.size()) << account.logText();
    for (const auto& [file, expected] : cases) {
        SCOPED_TRACE(file);
        const auto& item = items[expected.first];
        // An item missing under its subject comes back empty; stop here rather than dereference
        // it.
        ASSERT_TRUE(item);
        EXPECT_TRUE(item->IsReport());
        EXPECT_EQ(item->ReportType(), expected.second);
        EXPECT_EQ(item->Raw_Message(), fixture(file));
    }
}

// A message that no parser makes sense of is still handed over with its bytes, and the
// others follow, over both protocols and with a filter that reads every header over POP3.
TEST(ReceiveMailClient, AnUnreadableMessageIsHandedOverAndDoesNotStopTheOthers) {
    Dovecot dovecot;
    // The first line holds control characters and no colon, so it is not a header field, yet the
    // blank line and the body are in place.
    const std::string broken = "\x01\x02 kein Header\r\n\r\nText\r\n";
    dovecot.deliver(broken);
    dovecot.deliver(message("gut"));
    for (int protocol : {MailIn::ProtocolPOP3, MailIn::ProtocolIMAP4}) {
        for (bool filtered : {false, true}) {
            SCOPED_TRACE(std::to_string(protocol) + (filtered ? " filtered" : ""));
            Account account(dovecot, protocol);
            // "Text" occurs in both bodies, so the filter lets both messages through and the
            // expected result is the same with and without it.
            if (filtered) account.client.FilterOptions().SetBodyContains("Text");
            account.client.RetrieveMails();
            EXPECT_TRUE(account.errors.empty()) << account.errors.front();
            // Compares content only: the set ignores the order of arrival.
            std::set<std::string> raws;
            for (const auto& item : account.client.Messages()) raws.insert(item->Raw_Message());
            EXPECT_EQ(raws, (std::set<std::string>{broken, message("gut")}));
        }
    }
}

// Both protocols work on the same mailbox: POP3 finds three messages and leaves two, IMAP finds
// two and leaves one. Hence the counts are taken relative to the server and not fixed.
TEST(ReceiveMailClient, DeleteMailRemovesTheListedUidlsOnly) {
    Dovecot dovecot;
    for (const char* s : {"a", "b", "c"}) dovecot.deliver(message(s));
    for (int protocol : {MailIn::ProtocolPOP3, MailIn::ProtocolIMAP4}) {
        SCOPED_TRACE(protocol);
        Account account(dovecot, protocol);
        account.client.RetrieveMails();
        // Ties the client's view to the server's before anything is deleted, and makes sure that
        // index 0 exists.
        ASSERT_EQ(account.client.Messages().Count(), static_cast<int>(dovecot.messageCount()));
        const std::string victim = account.client.Messages()[0]->UIDL();
        std::string lower = victim;
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const std::size_t before = dovecot.messageCount();
        account.log.clear();
        // A UIDL the server does not have is neither an error nor a reason to stop: the real one
        // listed after it is still deleted, and the count falls by exactly one.
        account.client.DeleteMail({"no-such-uidl", victim});
        EXPECT_TRUE(account.errors.empty()) << account.errors.front();
        EXPECT_EQ(dovecot.messageCount(), before - 1);
        EXPECT_FALSE(account.log.empty());
        // Cleared so that the QUIT or LOGOUT found below can only come from the call with the
        // empty list.
        account.log.clear();
        account.client.DeleteMail({});  // still a whole session
        EXPECT_EQ(dovecot.messageCount(), before - 1);
        EXPECT_NE(account.logText().find(protocol == MailIn::ProtocolPOP3 ? "QUIT" : "LOGOUT"),
                  std::string::npos);
    }
}

// Tries plain, STARTTLS and direct TLS connections, then a refused password and a protocol the
// inbox test rejects. Success is judged by the return value and by what the log says about the
// connection.
TEST(ReceiveMailClient, TestConnectionParamsOverEverySecurityAndFailures) {
    Dovecot dovecot;
    // Declared ahead of the clients, so the variable names Dovecot's own certificate file for as
    // long as any of them connects.
    const test::ScopedEnvironment trust("VEXA_MAIL_CA_FILE", dovecot.certificateFile().string());
    struct Case {
        int protocol;
        bool ssl;
        int sslType;
        int port;
    };
    // The ssl flag is the main switch: the first row has it off, so SSLAuto leads to a plain
    // connection there, while the fourth row has it on with the same type and expects TLS.
    const Case cases[] = {
        {MailIn::ProtocolPOP3, false, MailIn::SSLAuto, dovecot.pop3Port()},
        {MailIn::ProtocolPOP3, true, MailIn::SSLStartTLS, dovecot.pop3Port()},
        {MailIn::ProtocolPOP3, true, MailIn::SSLDirect, dovecot.pop3sPort()},
        {MailIn::ProtocolIMAP4, true, MailIn::SSLAuto,
         dovecot.imapPort()},  // auto: STARTTLS off the TLS port
        {MailIn::ProtocolIMAP4, true, MailIn::SSLStartTLS, dovecot.imapPort()},
        {MailIn::ProtocolIMAP4, true, MailIn::SSLDirect, dovecot.imapsPort()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.protocol) + "/" + std::to_string(c.sslType));
        Account account(dovecot, c.protocol);
        account.client.SetSSLConnection(c.ssl);
        account.client.SetSSLType(c.sslType);
        // Replaces the plain port that the Account constructor chose.
        account.client.SetPort(c.port);
        EXPECT_TRUE(account.client.TestConnectionParams())
            << (account.errors.empty() ? "" : account.errors[0]);
        // For TLS the log must name the negotiated connection, so a silent fall back to plain text
        // would fail. Without TLS any line from the server is enough.
        EXPECT_NE(account.logText().find(c.ssl ? "SSL connection using" : "S: "), std::string::npos);
    }
    // A refused login returns false and reaches the exception action exactly once; the rejected
    // password must stay out of the log like a valid one.
    Account wrong(dovecot, MailIn::ProtocolIMAP4);
    wrong.client.SetQueryPasswordAction([](Tvx_Custom_MailClient&, std::string& p) { p = "Falsch-Pa55"; });
    EXPECT_FALSE(wrong.client.TestConnectionParams());
    ASSERT_EQ(wrong.errors.size(), 1u);
    EXPECT_FALSE(wrong.log.empty());  // the conversation also after a failure
    EXPECT_EQ(wrong.logText().find("Falsch-Pa55"), std::string::npos);

    // Account gives this protocol the POP3 port, but the expected error names EWS.
    Account ews(dovecot, MailIn::ProtocolEWS);
    EXPECT_FALSE(ews.client.TestConnectionParams());
    ASSERT_EQ(ews.errors.size(), 1u);
    EXPECT_NE(ews.errors[0].find("EWS"), std::string::npos);
}

// Nothing listens on the port, so each operation fails at the connect and goes to the exception
// callback. The first half lets the callback throw, the second lets it return, which decides
// whether the caller sees an exception.
TEST(ReceiveMailClient, AnExceptionCallbackThatRaisesEndsTheOperation) {
    Tvx_Receive_MailClient client;
    client.SetServer("127.0.0.1");
    client.SetPort(1);  // nothing listens
    int calls = 0;
    // What is thrown here leaves the operation and reaches its caller. Three operations with one
    // call each give 3, so the new exception is not fed back into the callback.
    client.SetExceptionAction([&](Tvx_Custom_MailClient&, const std::exception& e) {
        ++calls;
        throw std::runtime_error(std::string("again: ") + e.what());
    });
    EXPECT_THROW(client.RetrieveMails(), std::runtime_error);
    EXPECT_THROW(client.DeleteMail({"x"}), std::runtime_error);
    EXPECT_THROW(client.TestConnectionParams(), std::runtime_error);
    EXPECT_EQ(calls, 3);

    // Two counters from zero: RetrieveMails adds an error and no log, TestConnectionParams adds an
    // error and one empty log, hence 2 and 1.
    int errors = 0, logs = 0;
    client.SetExceptionAction([&](Tvx_Custom_MailClient&, const std::exception&) { ++errors; });
    client.SetLogChangedAction([&](Tvx_Custom_MailClient&, TLogLines&) { ++logs; });
    client.RetrieveMails();  // nothing escapes when the callback does not raise
    EXPECT_EQ(logs, 0);      // nothing was said: no log
    // The inbox test reports the conversation even when there was none: an empty log, no error.
    EXPECT_FALSE(client.TestConnectionParams());
    EXPECT_EQ(logs, 1);
    EXPECT_EQ(errors, 2);
}

// Checks how the filter's settings turn into one option number, and that ApplyTo writes a text
// field only if it was assigned.
TEST(ReceiveMailFilterOptions, MarksDecideTheMailInfoOptions) {
    struct Case {
        const char* name;
        std::function<void(Tvx_Receive_MailClient_MailFilterOptions&)> set;
        int options;
    };
    // With nothing chosen the value is 1. A date range or a read state replaces that 1, while
    // ordering adds 128 to what is there: 1 + 128 = 129 alone, 64 + 128 = 192 with a date. Setting
    // a date to the value already stored does not count as a choice, so it stays at 1.
    const std::vector<Case> cases = {
        {"nothing", [](auto&) {}, 1},
        {"since to the stored value", [](auto& f) { f.SetDateRangeSince(0); }, 1},
        {"since", [](auto& f) { f.SetDateRangeSince(46357); }, 64},
        {"read after unread",
         [](auto& f) {
             // The two settings exclude each other and the later one wins: the result is 4, not 2
             // + 4.
             f.SetUnreadedOnly(true);
             f.SetReadedOnly(true);
         },
         4},
        {"unread", [](auto& f) { f.SetUnreadedOnly(true); }, 2},
        {"order alone", [](auto& f) { f.SetOrderByDateTime(true); }, 129},
        {"subject only", [](auto& f) { f.SetSubjectContains("x"); }, 1},
        {"before and order",
         [](auto& f) {
             f.SetDateRangeBefore(1);
             f.SetOrderByDateTime(true);
         },
         192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client for each case, because the marks of assigned settings stay with the options
        // object.
        Tvx_Receive_MailClient client;
        c.set(client.FilterOptions());
        MailIn::IGetMailInfosParamType param;
        // A marker value: it survives ApplyTo in all cases but "subject only", which overwrites it
        // with "x".
        param.SubjectContains = "untouched";
        client.FilterOptions().ApplyTo(param);
        EXPECT_EQ(param.GetMailInfosOptions, c.options);
        EXPECT_EQ(param.SubjectContains,
                  client.FilterOptions().Assigned(Tvx_Receive_MailClient_MailFilterOptions::avSubjectContains)
                      ? "x"
                      : "untouched");
    }
}

TEST(ReceiveMailClient, DateRangeSinceFiltersOverBothProtocols) {
    Dovecot dovecot;
    dovecot.deliver(message("neu"));
    // Written out by hand because message() has a fixed date of 11.12.2026, after the limit, and
    // this one must lie before it.
    dovecot.deliver("From: a@b.c\r\nSubject: alt\r\nDate: Mon, 01 Jun 2026 10:00:00 +0000\r\n\r\nx\r\n");
    for (int protocol : {MailIn::ProtocolPOP3, MailIn::ProtocolIMAP4}) {
        Account account(dovecot, protocol);
        account.client.FilterOptions().SetDateRangeSince(46357);  // 01.12.2026
        auto items = account.retrieve();
        // The December message passes and the June one does not, whichever protocol does the
        // filtering.
        EXPECT_EQ(items.size(), 1u);
        EXPECT_TRUE(items.count("neu"));
    }
}

namespace {

// A SOCKS5 proxy (no authentication, CONNECT only) on 127.0.0.1 that maps every host name
// to 127.0.0.1 and counts the connections it relayed.
class Socks5Proxy {
  public:
    // Binding to port 0 lets the system pick a free port, which getsockname reads back. The socket
    // already listens when the thread starts, so port() is valid and connections are queued as
    // soon as the constructor returns.
    Socks5Proxy() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 8) != 0)
            throw std::runtime_error("proxy listen failed");
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // The order matters: stop_ ends a running relay at its next poll, shutdown wakes a thread
    // blocked in accept, and the descriptor is closed only after the join, when run() can no
    // longer use it.
    ~Socks5Proxy() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    int relayed() const { return relayed_; }

  private:
    // Reads exactly n bytes, since TCP may deliver them in pieces. Each wait lasts at most 5
    // seconds; a timeout, an error or an early end gives false. With n = 0 it succeeds at once.
    static bool readAll(int fd, void* buf, size_t n) {
        auto* p = static_cast<char*>(buf);
        while (n > 0) {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 5000) <= 0) return false;
            ssize_t r = ::read(fd, p, n);
            if (r <= 0) return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    // Goes through one SOCKS5 session: greeting, method, request, reply, then relaying until a
    // side ends. It returns at the first step that fails; closing client is left to run(), while
    // upstream is closed here on each path.
    void serve(int client) {
        // The greeting's method count is one byte, so 255 entries are enough for any value.
        unsigned char hello[2], methods[255], req[4];
        if (!readAll(client, hello, 2) || !readAll(client, methods, hello[1])) return;
        const unsigned char noAuth[2] = {5, 0};
        // Accepts only command 1, CONNECT.
        if (::write(client, noAuth, 2) != 2 || !readAll(client, req, 4) || req[1] != 1) return;
        if (req[3] == 3) {
            unsigned char n;
            char name[256];
            if (!readAll(client, &n, 1) || !readAll(client, name, n)) return;
        } else if (req[3] == 1) {
            char ip[4];
            if (!readAll(client, ip, 4)) return;
        } else {
            return;
        }
        unsigned char portBytes[2];
        if (!readAll(client, portBytes, 2)) return;
        int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The request carries the port in network byte order, just as sin_port wants it, so it is
        // copied without htons.
        std::memcpy(&to.sin_port, portBytes, 2);
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(upstream);
            return;
        }
        const unsigned char ok[10] = {5, 0, 0, 1, 127, 0, 0, 1, 0, 0};
        if (::write(client, ok, sizeof ok) != static_cast<ssize_t>(sizeof ok)) {
            ::close(upstream);
            return;
        }
        // Counted after the connect and the reply have both succeeded, so a refused target does
        // not show up in relayed().
        ++relayed_;
        char buf[16384];
        pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        // The 200 ms limit lets the loop look at stop_ even when both sides are quiet; a timeout
        // leaves revents at 0 and nothing is read.
        while (!stop_ && ::poll(fds, 2, 200) >= 0) {
            bool done = false;
            for (int i = 0; i < 2 && !done; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
                ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
                // fds[1 - i] is the opposite side: what comes from the client (0) goes to upstream
                // (1) and the other way round. End of data, an error or a short write ends the
                // session for both.
                if (r <= 0 || ::write(fds[1 - i].fd, buf, static_cast<size_t>(r)) != r) done = true;
            }
            if (done) break;
        }
        ::close(upstream);
    }
    void run() {
        while (!stop_) {
            int client = ::accept(listener_, nullptr, nullptr);
            // Also the way out at shutdown, when the destructor makes accept fail.
            if (client < 0) break;
            serve(client);  // one session at a time is all the tests need
            ::close(client);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    // Both atomics cross threads: the destructor sets stop_ for the proxy thread, and the proxy
    // thread raises relayed_ while a test reads it.
    std::atomic<bool> stop_{false};
    std::atomic<int> relayed_{0};
    std::thread thread_;
};

}  // namespace

// Two messages for two protocols: each pass deletes one through the proxy, so the mailbox ends up
// empty.
TEST(ReceiveMailClient, DeleteMailGoesThroughTheProxyAsRetrieveMailsDoes) {
    Dovecot dovecot;
    dovecot.deliver(message("a"));
    dovecot.deliver(message("b"));
    Socks5Proxy proxy;
    for (int protocol : {MailIn::ProtocolPOP3, MailIn::ProtocolIMAP4}) {
        SCOPED_TRACE(protocol);
        Account account(dovecot, protocol);
        // Only the proxy knows this host (.invalid never resolves).
        account.client.SetServer("mailhost.invalid");
        account.client.SetSocksProxyServer("127.0.0.1");
        account.client.SetSocksProxyPort(proxy.port());
        account.client.SetProxyProtocol(MailIn::ProxySocks5);
        account.client.RetrieveMails();
        ASSERT_TRUE(account.errors.empty()) << account.errors.front();
        ASSERT_GE(account.client.Messages().Count(), 1);
        // Taken after the retrieval, so the one connection added on top can only be the session of
        // DeleteMail.
        const int before = proxy.relayed();
        account.client.DeleteMail({account.client.Messages()[0]->UIDL()});
        EXPECT_TRUE(account.errors.empty()) << account.errors.front();
        EXPECT_EQ(proxy.relayed(), before + 1);
    }
    EXPECT_EQ(dovecot.messageCount(), 0u);
}

// Shows that idle time is measured within an operation: a long pause between two operations must
// not count, a gap during one must.
TEST(ReceiveMailClient, AClientKeptAcrossCyclesRetrievesAfterAnyIdlePause) {
    Dovecot dovecot;
    dovecot.deliver(message("eins"));
    dovecot.deliver(message("zwei"));
    Account account(dovecot, MailIn::ProtocolIMAP4);
    // A clock in milliseconds that moves only when the test moves it, so no time passes during the
    // first operations.
    std::atomic<std::uint64_t> now{1'000'000};
    account.client.SetTickSource([&] { return now.load(); });

    EXPECT_EQ(account.retrieve().size(), 2u);
    now += 10 * 60 * 1000;  // ten minutes between two cycles
    EXPECT_EQ(account.retrieve().size(), 2u) << account.logText();
    account.client.DeleteMail({});
    EXPECT_TRUE(account.errors.empty()) << account.errors.front();

    // Silence within an operation still cuts it: a clock that leaps past the cut-off at
    // every reading.
    account.client.SetTickSource([&] { return now += Tvx_Receive_MailClient::IdleCutOffMSec + 1; });
    account.retrieve();
    // Checked before front() is read, which needs at least one entry.
    ASSERT_FALSE(account.errors.empty());
    EXPECT_EQ(account.errors.front(), "The operation was cancelled");
}

// A stop raised while the second of six messages is being handled must end the pass without an
// error, skip the deletion questions and keep later calls from connecting, until the stop is
// withdrawn.
TEST(ReceiveMailClient, AStopRequestEndsTheOperationBetweenMessagesQuietly) {
    for (const int protocol : {MailIn::ProtocolPOP3, MailIn::ProtocolIMAP4}) {
        SCOPED_TRACE(protocol == MailIn::ProtocolIMAP4 ? "IMAP4" : "POP3");
        Dovecot dovecot;
        for (const char* s : {"m1", "m2", "m3", "m4", "m5", "m6"}) dovecot.deliver(message(s));
        Account account(dovecot, protocol);
        bool stop = false;
        account.client.SetStopRequested([&] { return stop; });
        std::vector<std::string> handed;
        account.client.SetOnItemReceivedAction(
            [&](Tvx_Receive_MailClient&, const Ivx_MailClient_ReceiveMessageItem& item, bool& handled) {
                handed.push_back(item->UIDL());
                // Marks the message as taken over by the callback.
                handled = true;
                stop = handed.size() == 2;  // the stop comes while the second is stored
            });
        int deletionsAsked = 0;
        account.client.SetOnQryDeleteMailFromServerAction(
            [&](Tvx_Receive_MailClient&, const std::string&, bool&) { ++deletionsAsked; });

        account.client.RetrieveMails();
        ASSERT_EQ(handed.size(), 2u) << "no message after the stop";
        EXPECT_EQ(deletionsAsked, 0) << "the pass ended where the stop found it";
        EXPECT_TRUE(account.errors.empty()) << account.errors.front();
        // A stopped client opens no further session at all.
        account.client.DeleteMail({handed.front()});
        EXPECT_EQ(dovecot.messageCount(), 6u);

        // The next pass, without the stop, hands over what is not known yet.
        stop = false;
        // The item action still sets stop at the second message, but with the query removed nobody
        // looks at it and the pass runs to the end.
        account.client.SetStopRequested(nullptr);
        // A copy, because handed is cleared and filled again while this list is still needed.
        const std::vector<std::string> known = handed;
        account.client.SetOnQryUIDLListAction([&](Tvx_Receive_MailClient&, TStringList& l) {
            for (const auto& uidl : known) l.Add(uidl);
        });
        handed.clear();
        account.client.RetrieveMails();
        // POP3 asks for no UIDL list: every message comes again.
        EXPECT_EQ(handed.size(), protocol == MailIn::ProtocolIMAP4 ? 4u : 6u);
        EXPECT_TRUE(account.errors.empty()) << account.errors.front();
    }
}

// The stop is raised while the first message is handled, after which the client waits for a second
// that does not come. It must leave that wait early and without an error.
TEST(ReceiveMailClient, AStopWhileTheServerIsWaitedForLeavesTheSessionAtOnce) {
    // The server sends the first of two messages and then nothing more.
    const std::string first = message("first");
    // Answers each command by its text with raw protocol lines. first is captured by reference and
    // declared before the server, so it outlives it.
    test::ScriptedImapServer server([&](const std::string& tag, const std::string& command) -> std::string {
        if (command.rfind("SELECT", 0) == 0) return "* 2 EXISTS\r\n" + tag + " OK [READ-WRITE] done\r\n";
        if (command.rfind("UID SEARCH", 0) == 0) return "* SEARCH 1 2\r\n" + tag + " OK done\r\n";
        if (command.find("RFC822.SIZE") != std::string::npos)
            return "* 1 FETCH (UID 1 RFC822.SIZE 100)\r\n* 2 FETCH (UID 2 RFC822.SIZE 100)\r\n" + tag + " OK done\r\n";
        // Leaves out both the second message and the tagged OK, so the client has to go on
        // waiting. The number in braces must be the exact byte count of first, since that is how
        // the client finds its end.
        if (command.find("BODY[]") != std::string::npos)
            return "* 1 FETCH (UID 1 BODY[] {" + std::to_string(first.size()) + "}\r\n" + first + ")\r\n";
        // Other commands, the login among them, are simply confirmed.
        return tag + " OK done\r\n";
    });
    Tvx_Receive_MailClient client;
    client.SetServer("127.0.0.1");
    client.SetPort(server.port());
    client.SetUserName("u");
    client.SetProtocol(MailIn::ProtocolIMAP4);
    // Well above the 10 seconds allowed below, so a client that sat out the timeout would fail the
    // test.
    client.SetTimeoutSec(30);
    client.SetQueryPasswordAction([](Tvx_Custom_MailClient&, std::string& p) { p = "p"; });
    std::vector<std::string> errors;
    client.SetExceptionAction([&](Tvx_Custom_MailClient&, const std::exception& e) { errors.push_back(e.what()); });
    std::atomic<bool> stop{false};
    client.SetStopRequested([&] { return stop.load(); });
    int handed = 0;
    client.SetOnItemReceivedAction([&](Tvx_Receive_MailClient&, const Ivx_MailClient_ReceiveMessageItem&, bool& h) {
        ++handed;
        h = true;
        stop = true;
    });

    const auto start = std::chrono::steady_clock::now();
    client.RetrieveMails();
    // Not the 30 s the server's silence would be waited for: the wait looks at the stop.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(handed, 1);
    EXPECT_TRUE(errors.empty()) << errors.front();
}
