// The program stopped while its send worker waits for an OAuth 2.0 token endpoint that
// never answers: the stop ends the token request instead of waiting out its time-out, and
// the mail stays queued for the next start.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>

#include "tests/mailservice/oauth/SilentEndpoint.h"
#include "tests/mailservice/service/ServiceSandbox.h"
#include "tests/mailservice/workers/WorkerTestSupport.h"
#include "tests/support/FirebirdDatabase.h"
#include "tests/support/Net.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

TEST(TokenStopRun, ASigtermWhileTheTokenEndpointHangsEndsTheProgramPromptlyAndTheMailStaysQueued) {
    test::SilentEndpoint endpoint;
    test::ServiceSandbox box;
    test::FirebirdTestDatabase database;
    std::int64_t item = 0;
    {
        test::TestDb db(database.name());
        db.exec("INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, PARAMETER_SET) VALUES (2, ?)",
                {"outbox_protocol=SMTP\r\noutbox_auth_mode=XOAUTH2\r\noutbox_connect_type=ConnectNormal\r\n"
                 "access_token_endpoint=" +
                 endpoint.url("/{tenant}/oauth2/v2.0/token") +
                 "\r\nscope={client_id}/.default\r\nclient_id=" + test::encoded("cid-1") +
                 "\r\nclient_secret=" + test::encoded("Client-Secret-0815") + "\r\n"});
        db.exec(
            "INSERT INTO VEXA$EMAIL_ACCOUNT_DOMAINS (INCKEY, DOMAIN_PROPERTIES) VALUES (5, "
            "'tenant=contoso')");
        // No SMTP server: the send never gets past the token.
        test::addSendAccount(db, 20, "127.0.0.1", test::freePort(), 2);
        db.exec(
            "UPDATE VEXA_MAND_EMAIL_ACCOUNTS SET DOMAIN_INCKEY = 5, OUTBOX_USERNAME = "
            "'mailer@contoso.example' "
            "WHERE INCKEY = 20");
        item = test::queueMail(db, 20, test::mailText("held by the token"));
    }
    // The token request may take the connection time-out (20 s), as long as the stop's bound.
    test::registerConnection(database.name(), 1);
    {
        auto settings = MailService_Common_Settings(false);
        settings->SetMainThreadIntervalMSec(500);
        settings->Save();
    }

    auto service = box.Start({});
    ASSERT_TRUE(test::waitUntil([&] { return endpoint.connections() > 0; }, 90s))
        << box.Output() << box.eventLog();
    const auto stopAt = std::chrono::steady_clock::now();
    ::kill(service->pid(), SIGTERM);
    EXPECT_EQ(service->wait(40s), 0) << box.Output();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAt).count();
    std::printf("the program ended %.2f s after SIGTERM\n", took);
    // About a second; the bound leaves room for a loaded machine and stays well under the
    // 20 s after which a thread still waiting for the endpoint is named.
    EXPECT_LT(took, 10.0) << box.eventLog();
    EXPECT_EQ(box.IndexOf("Thread send main thread did not end within 20 seconds"), -1);
    EXPECT_NE(box.eventLog().find("was ended by a stop request"), std::string::npos) << box.eventLog();

    test::TestDb db(database.name());
    EXPECT_EQ(db.value("SELECT STATUS FROM VEXA$E_SHIPPING_ITEMS WHERE INCKEY = ?", {item}).AsInt64(), 2);
}

}  // namespace
}  // namespace vexa
