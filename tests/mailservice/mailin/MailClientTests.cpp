#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>

#include "mailservice/mailin/MailClient.h"
#include "mailservice/mailin/MailInException.h"
#include "tests/support/Dovecot.h"
#include "tests/support/Net.h"
#include "tests/support/ScopedEnvironment.h"

using namespace vexa::MailIn;
using vexa::test::Dovecot;

namespace {

std::string message(const std::string& subject, const std::string& from = "Absender <from@example.com>",
                    const std::string& date = "Fri, 11 Dec 2026 10:00:00 +0000",
                    const std::string& body = "Hallo\r\n") {
    return "From: " + from + "\r\nTo: inbox@vexa-test.de\r\nCc: copy@example.org\r\nSubject: " + subject +
           "\r\nDate: " + date + "\r\nMessage-ID: <" + subject + "@example.com>\r\nX-Kunde: " + subject +
           "-kunde\r\n\r\n" + body;
}

TMailServer serverFor(const Dovecot& d, int protocol, bool ssl, int sslType) {
    TMailServer s;
    s.Server = "127.0.0.1";
    s.User = Dovecot::user();
    s.Password = Dovecot::password();
    s.Protocol = protocol;
    s.SSLConnection = ssl;
    s.SSLType = sslType;
    const bool implicit = ssl && sslType == SSLDirect;
    if (protocol == ProtocolIMAP4)
        s.Port = implicit ? d.imapsPort() : d.imapPort();
    else
        s.Port = implicit ? d.pop3sPort() : d.pop3Port();
    return s;
}

std::set<std::string> subjects(TMailClient& client, const IMailInfoCollection& infos) {
    std::set<std::string> out;
    for (int i = 0; i < infos->Count(); ++i) out.insert(client.GetMail(*infos->Item(i))->Subject());
    return out;
}

std::vector<std::string> orderedSubjects(TMailClient& client, const IMailInfoCollection& infos) {
    std::vector<std::string> out;
    for (int i = 0; i < infos->Count(); ++i) out.push_back(client.GetMail(*infos->Item(i))->Subject());
    return out;
}

}  // namespace

TEST(MailInClient, DownloadsListsAndDeletesOverEveryProtocolAndSecurity) {
    Dovecot dovecot;
    const vexa::test::ScopedEnvironment trust("VEXA_MAIL_CA_FILE", dovecot.certificateFile().string());
    // Raw bytes stay bytes: a Latin-1 byte, a line that starts with a dot, CRLF endings.
    const std::string first =
        message("eins", "Absender <from@example.com>", "Fri, 11 Dec 2026 10:00:00 +0000",
                "Gr\xFC\xDF"
                "e\r\n.Punkt am Anfang\r\n..zwei\r\n");
    struct Case {
        int protocol;
        bool ssl;
        int sslType;
        bool secured;
        const char* name;
    };
    const Case cases[] = {
        {ProtocolPOP3, false, SSLAuto, false, "POP3 plain"},
        {ProtocolPOP3, true, SSLNone, false, "POP3 secured, type None"},
        {ProtocolPOP3, true, SSLAuto, true, "POP3 auto off the TLS port: STARTTLS"},
        {ProtocolPOP3, true, SSLStartTLS, true, "POP3 STARTTLS"},
        {ProtocolPOP3, true, SSLDirect, true, "POP3 implicit TLS"},
        {ProtocolIMAP4, false, SSLAuto, false, "IMAP plain"},
        {ProtocolIMAP4, true, SSLNone, false, "IMAP secured, type None"},
        {ProtocolIMAP4, true, SSLAuto, true, "IMAP auto off the TLS port: STARTTLS"},
        {ProtocolIMAP4, true, SSLStartTLS, true, "IMAP STARTTLS"},
        {ProtocolIMAP4, true, SSLDirect, true, "IMAP implicit TLS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dovecot.deliver(first);
        dovecot.deliver(message("zwei"));
        TMailClient client;
        client.Timeout = 20;
        int connected = 0, authorized = 0, securing = 0, quit = 0;
        client.OnConnected = [&](TMailClient&, bool&) { ++connected; };
        client.OnAuthorized = [&](TMailClient&, bool&) { ++authorized; };
        client.OnSecuring = [&](TMailClient&, bool&) { ++securing; };
        client.OnQuit = [&](TMailClient&, bool&) { ++quit; };
        client.Connect(serverFor(dovecot, c.protocol, c.ssl, c.sslType));
        EXPECT_EQ(connected, 1);
        EXPECT_EQ(authorized, 1);
        EXPECT_EQ(securing > 0, c.secured);
        EXPECT_EQ(client.Conversation().find("SSL connection using") != std::string::npos, c.secured);
        auto infos = client.GetMailInfoList();
        ASSERT_EQ(infos->Count(), 2);
        EXPECT_NE(infos->Item(0)->UIDL, infos->Item(1)->UIDL);
        EXPECT_EQ(infos->Item(0)->Size, static_cast<std::int64_t>(first.size()));
        auto mail = client.GetMail(*infos->Item(0));
        EXPECT_EQ(mail->Content(), first);
        EXPECT_EQ(mail->Subject(), "eins");
        client.Delete(*infos->Item(0));
        client.Delete(*infos->Item(1));
        client.Quit();
        EXPECT_EQ(quit, 1);
        EXPECT_FALSE(client.Connected());
        EXPECT_EQ(dovecot.messageCount(), 0u) << client.Conversation();
        EXPECT_NE(client.Conversation().find("S: "), std::string::npos);
    }
}

TEST(MailInClient, FiltersGiveTheSameMessagesOverPop3AndImap) {
    Dovecot dovecot;
    dovecot.deliver(message("alt", "Alt <alt@example.com>", "Mon, 30 Nov 2026 23:30:00 +0100"));
    dovecot.deliver(message("neu", "Neu <neu@example.net>", "Thu, 10 Dec 2026 08:00:00 +0100",
                            "Rechnungsnummer 4711\r\n"));
    dovecot.deliver(message("mitte", "Mitte <mitte@example.com>", "Sat, 05 Dec 2026 12:00:00 +0000"));
    const double dec1 = 46357, dec6 = 46362;  // 01.12.2026 and 06.12.2026 as day numbers
    struct Case {
        const char* name;
        std::function<void(IGetMailInfosParamType&)> set;
        std::set<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"all", [](auto&) {}, {"alt", "neu", "mitte"}},
        {"since",
         [&](auto& p) {
             p.GetMailInfosOptions = 64;
             p.DateRangeSINCE = dec1;
         },
         {"neu", "mitte"}},
        {"since and before",
         [&](auto& p) {
             p.GetMailInfosOptions = 64;
             p.DateRangeSINCE = dec1;
             p.DateRangeBEFORE = dec6;
         },
         {"mitte"}},
        {"bounds out of range",
         [](auto& p) {
             p.GetMailInfosOptions = 64;
             p.DateRangeSINCE = std::nan("");
             p.DateRangeBEFORE = 1e300;
         },
         {"alt", "neu", "mitte"}},
        {"sender", [](auto& p) { p.SenderContains = "EXAMPLE.NET"; }, {"neu"}},
        {"to or cc", [](auto& p) { p.ToOrCcContains = "copy@example.org"; }, {"alt", "neu", "mitte"}},
        {"subject", [](auto& p) { p.SubjectContains = "itt"; }, {"mitte"}},
        {"body", [](auto& p) { p.BodyContains = "rechnungsnummer"; }, {"neu"}},
        {"header", [](auto& p) { p.HeaderContains = "X-Kunde: alt-kunde"; }, {"alt"}},
    };
    for (int protocol : {ProtocolPOP3, ProtocolIMAP4}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(ProtocolName(protocol) + " " + c.name);
            TMailClient client;
            client.Connect(serverFor(dovecot, protocol, false, SSLAuto));
            c.set(client.GetMailInfosParam());
            auto infos = client.GetMailInfoList();
            EXPECT_EQ(subjects(client, infos), c.expected);
            client.Quit();
        }
        TMailClient client;
        client.Connect(serverFor(dovecot, protocol, false, SSLAuto));
        client.GetMailInfosParam().GetMailInfosOptions = 128;
        if (protocol == ProtocolPOP3)  // POP3 orders by the Date header
            EXPECT_EQ(orderedSubjects(client, client.GetMailInfoList()),
                      (std::vector<std::string>{"alt", "mitte", "neu"}));
        else
            EXPECT_EQ(client.GetMailInfoList()->Count(), 3);
        client.Quit();
    }
    EXPECT_EQ(dovecot.messageCount(), 3u);
}

TEST(MailInClient, ImapUnreadAndReadOnly) {
    Dovecot dovecot;
    dovecot.deliver(message("a"));
    dovecot.deliver(message("b"));
    TMailClient client;
    client.Connect(serverFor(dovecot, ProtocolIMAP4, false, SSLAuto));
    auto all = client.GetMailInfoList();
    ASSERT_EQ(all->Count(), 2);
    client.GetMail(*all->Item(0));  // downloading marks it read
    auto uidls = [&](int options) {
        client.GetMailInfosParam().GetMailInfosOptions = options;
        auto infos = client.GetMailInfoList();
        std::vector<std::string> out;
        for (int i = 0; i < infos->Count(); ++i) out.push_back(infos->Item(i)->UIDL);
        return out;
    };
    EXPECT_EQ(uidls(4), std::vector<std::string>{all->Item(0)->UIDL});
    EXPECT_EQ(uidls(2), std::vector<std::string>{all->Item(1)->UIDL});
    client.Quit();
}

TEST(MailInClient, WrongPasswordFailsWithoutShowingIt) {
    Dovecot dovecot;
    for (int protocol : {ProtocolPOP3, ProtocolIMAP4}) {
        TMailClient client;
        auto server = serverFor(dovecot, protocol, false, SSLAuto);
        server.Password = "Falsch-Geheim";
        EXPECT_THROW(client.Connect(server), EMailInException);
        EXPECT_FALSE(client.Connected());
        EXPECT_EQ(client.Conversation().find("Falsch-Geheim"), std::string::npos);
    }
}

TEST(MailInClient, NoSecretInTheConversationWhateverTheMechanism) {
    for (const char* mechanisms : {"plain login", "plain"}) {
        Dovecot::Options options;
        options.mechanisms = mechanisms;
        Dovecot dovecot(options);
        for (int protocol : {ProtocolPOP3, ProtocolIMAP4}) {
            for (int auth : {AuthLogin, AuthCRAM5}) {
                SCOPED_TRACE(ProtocolName(protocol) + " auth " + std::to_string(auth));
                TMailClient client;
                auto server = serverFor(dovecot, protocol, false, SSLAuto);
                server.AuthType = auth;
                try {
                    client.Connect(server);
                    client.GetMailInfoList();
                    client.Quit();
                } catch (const EMailInException&) {
                    EXPECT_EQ(auth, AuthCRAM5);  // not offered by this server
                }
                const std::string log = client.Conversation();
                if (std::string(mechanisms) == "plain" &&
                    auth == AuthLogin) {  // the secret travels with PLAIN
                    EXPECT_NE(log.find(protocol == ProtocolIMAP4 ? "AUTHENTICATE PLAIN" : "AUTH PLAIN"),
                              std::string::npos);
                }
                EXPECT_NE(log.find("C: "), std::string::npos);
                EXPECT_EQ(log.find(Dovecot::password()), std::string::npos) << log;
                // LOGIN sends the password base64-encoded; PLAIN sends "\0user\0password".
                for (const char* encoded : {"R2VoZWltLVBhNTU", "AHZleGEAR2VoZWltLVBhNTU"})
                    EXPECT_EQ(log.find(encoded), std::string::npos) << log;
            }
        }
    }
}

TEST(MailInClient, UnsupportedProtocolsFailNamingTheProtocol) {
    for (int protocol : {ProtocolEWS, ProtocolWebDAV, ProtocolMsGraph}) {
        TMailClient client;
        TMailServer server;
        server.Server = "127.0.0.1";
        server.Protocol = protocol;
        try {
            client.Connect(server);
            FAIL() << "no error";
        } catch (const EMailInException& e) {
            EXPECT_NE(std::string(e.what()).find(ProtocolName(protocol)), std::string::npos) << e.what();
        }
    }
}

TEST(MailInClient, CancelFromOnIdleStopsAWaitingCall) {
    // A server that accepts and never greets.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);

    TMailClient client;
    client.Timeout = 60;
    int idles = 0;
    client.OnIdle = [&](TMailClient&, bool& cancel) {
        if (++idles >= 2) cancel = true;
    };
    TMailServer server;
    server.Server = "127.0.0.1";
    server.Port = ntohs(addr.sin_port);
    const auto start = std::chrono::steady_clock::now();
    try {
        client.Connect(server);
        FAIL() << "connected to a silent server";
    } catch (const EMailInException& e) {
        EXPECT_NE(std::string(e.what()).find("cancelled"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_GE(idles, 2);
    ::close(listener);
}

TEST(MailInClient, ImapListsAndDeletesALargeMailbox) {
    // More than libcurl takes from one command: a "* SEARCH" line of all UIDs (1 to 3600 is
    // over 16 KiB), FETCH and EXPUNGE lines for every message. Listed and expunged in ways
    // that stay below its caps.
    Dovecot dovecot;
    const int n = 3600;
    for (int i = 0; i < n; ++i) dovecot.deliver(message("m" + std::to_string(i)));
    TMailClient client;
    client.Connect(serverFor(dovecot, ProtocolIMAP4, false, SSLAuto));
    client.GetMailInfosParam().GetMailInfosOptions = 128;
    auto infos = client.GetMailInfoList();
    ASSERT_EQ(infos->Count(), n);
    std::int64_t listed = 0, delivered = 0;
    for (int i = 0; i < n; ++i) {
        listed += infos->Item(i)->Size;
        delivered += static_cast<std::int64_t>(message("m" + std::to_string(i)).size());
        client.Delete(*infos->Item(i));
    }
    EXPECT_EQ(listed, delivered);
    client.Quit();
    EXPECT_EQ(dovecot.messageCount(), 0u);
}

TEST(MailInClient, ImapFetchesManyMessagesPerCommandInListOrder) {
    Dovecot dovecot;
    const int n = 1200;
    for (int i = 0; i < n; ++i) dovecot.deliver(message("m" + std::to_string(i)));
    TMailClient client;
    client.Connect(serverFor(dovecot, ProtocolIMAP4, false, SSLAuto));
    auto infos = client.GetMailInfoList();
    ASSERT_EQ(infos->Count(), n);
    std::vector<IMailInfo> wanted(infos->items().begin(), infos->items().end());
    // A UID the server does not hold, in the middle of the list.
    auto missing = std::make_shared<TMailInfo>();
    missing->Index = wanted[600]->Index + 100000;
    missing->UIDL = std::to_string(missing->Index);
    wanted.insert(wanted.begin() + 601, missing);

    std::vector<std::string> arrived, failed;
    client.GetMails(
        wanted,
        [&](const TMailInfo& info, IMail mail) {
            arrived.push_back(mail->Subject());
            EXPECT_EQ(mail->Content(), message(mail->Subject()));
            EXPECT_EQ(static_cast<std::int64_t>(mail->Content().size()), info.Size);
        },
        [&](const TMailInfo& info, const std::exception&) { failed.push_back(info.UIDL); });
    ASSERT_EQ(arrived.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) EXPECT_EQ(arrived[static_cast<std::size_t>(i)], "m" + std::to_string(i));
    EXPECT_EQ(failed, std::vector<std::string>{missing->UIDL});

    // Many messages per command: a handful of FETCH commands, not one per message.
    const std::string conversation = client.Conversation();
    std::size_t fetches = 0;
    std::istringstream lines(conversation);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("C: ") && line.find("UID FETCH") != std::string::npos &&
            line.find("BODY[]") != std::string::npos)
            ++fetches;
    EXPECT_GE(fetches, 2u);
    EXPECT_LE(fetches, 6u);
    EXPECT_EQ(conversation.find("Hallo"), std::string::npos);  // message bodies stay out of the log
    client.Quit();
}

TEST(MailInClient, AReceiverThatRaisesEndsTheFetchAndTheSessionGoesOn) {
    Dovecot dovecot;
    for (int i = 0; i < 20; ++i) dovecot.deliver(message("m" + std::to_string(i)));
    TMailClient client;
    client.Connect(serverFor(dovecot, ProtocolIMAP4, false, SSLAuto));
    auto infos = client.GetMailInfoList();
    ASSERT_EQ(infos->Count(), 20);
    int seen = 0;
    EXPECT_THROW(client.GetMails(infos->items(),
                                 [&](const TMailInfo&, IMail) {
                                     if (++seen == 3) throw std::runtime_error("stop here");
                                 }),
                 std::runtime_error);
    EXPECT_EQ(seen, 3);
    // The rest of that answer is read past: the next command gets its own.
    EXPECT_EQ(client.GetMail(*infos->Item(15))->Subject(), "m15");
    client.Delete(*infos->Item(0));
    client.Quit();
    EXPECT_EQ(dovecot.messageCount(), 19u);
}
