#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "mailservice/mail/SendMailClient.h"
#include "mailservice/mailout/Mail.h"
#include "tests/mailservice/mail/send/SendTestSupport.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TempDir.h"

namespace vexa::test {
namespace {

struct ProxyCase {
    const char* name;
    int protocol;
    std::string user;          // the client's proxy login
    std::string password;      // the client's proxy password
    bool proxyDemandsLogin;
    int expectedResult;
    const char* kind;          // what the proxy saw, "" when it was not used
};

void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }

class SendProxy : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(SendProxy, SendsThroughTheConfiguredProxy) {
    const ProxyCase& c = GetParam();
    TempDir dir(std::string("send-proxy-") + c.name);
    SmtpServerOptions opt;
    opt.proxy = true;
    if (c.proxyDemandsLogin) opt.proxyUsers = {{"proxyuser", "Pr0xy-Secret"}};
    SmtpServer server(dir / "smtp", opt);

    Tvx_Send_MailClient client;
    ClientRecorder rec;
    rec.attach(client);
    configure(client, server, dir.path().string());
    client.SetSocksProxyServer("127.0.0.1");
    client.SetSocksProxyPort(std::string(c.name) == "portzero" ? 0 : server.proxyPort());
    client.SetSocksProxyUser(c.user);
    client.SetSocksProxyPassword(c.password);
    client.SetProxyProtocol(c.protocol);
    client.Messages().AddUnhandledItem(rawMessage(c.name));
    client.SendMails();

    const auto& item = *client.Messages()[0];
    EXPECT_EQ(item.SendResult(), c.expectedResult) << item.SendResultDescription() << "\n" << item.SendProtocol();
    const auto seen = server.proxyConnections();
    if (*c.kind) {
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].kind, c.kind);
        EXPECT_EQ(seen[0].user, c.user);
        if (c.expectedResult == 0) {
            EXPECT_EQ(seen[0].target, "127.0.0.1:" + std::to_string(server.port()));
        }
    } else {
        EXPECT_TRUE(seen.empty());
    }
    if (c.expectedResult == 0) {
        EXPECT_TRUE(server.waitForMessages(1));
    }
    // The proxy password in no log, neither as it is nor as the Base64 login of CONNECT.
    std::string everything = item.SendProtocol() + item.SendResultDescription();
    for (const auto& e : rec.exceptions) everything += e;
    for (const auto& l : client.Log()) everything += l + "\n";
    for (const auto& lines : rec.logs)
        for (const auto& l : lines) everything += l + "\n";
    for (const char* secret : {"Pr0xy-Secret", "cHJveHl1c2VyOlByMHh5LVNlY3JldA"})
        EXPECT_EQ(everything.find(secret), std::string::npos) << "leaked: " << secret;
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, SendProxy,
    ::testing::Values(
        ProxyCase{"socks4", MailOut::ppSocks4, "", "", false, 0, "socks4"},
        ProxyCase{"socks5", MailOut::ppSocks5, "", "", false, 0, "socks5"},
        ProxyCase{"socks5login", MailOut::ppSocks5, "proxyuser", "Pr0xy-Secret", true, 0, "socks5"},
        ProxyCase{"socks5denied", MailOut::ppSocks5, "proxyuser", "wrong", true, MailOut::srConnectFailed, "socks5"},
        ProxyCase{"http", MailOut::ppHttp, "", "", false, 0, "http"},
        ProxyCase{"httplogin", MailOut::ppHttp, "proxyuser", "Pr0xy-Secret", true, 0, "http"},
        ProxyCase{"httpdenied", MailOut::ppHttp, "proxyuser", "wrong", true, MailOut::srConnectFailed, "http"},
        ProxyCase{"portzero", MailOut::ppSocks5, "", "", false, 0, ""}),  // no port: no proxy
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa::test
