// OAuth 2.0 client-credentials tokens from a loopback token endpoint, presented as XOAUTH2
// by the send worker to aiosmtpd.
#include <gtest/gtest.h>

#include <cstdio>

#include "mailservice/oauth/AccessToken.h"
#include "mailservice/oauth/OAuth20Authenticator.h"
#include "mailservice/oauth/OAuth20Exception.h"
#include "mailservice/workers/SendWorkerThread.h"
#include "tests/mailservice/workers/WorkerTestSupport.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TokenServer.h"

namespace vexa {
namespace {

// Given to each client as its secret and then searched for in exception texts and event logs, so
// it must stay a string that no other part of those texts could contain by chance.
const char* const kSecret = "Client-Secret-0815";

TEST(OAuth20Authenticator, RequestsATokenWithTheClientCredentialsGrant) {
    test::TokenServer endpoint;
    Tvx_MS365_OAuth2_ClientCredentialsFlow_Authenticator auth;
    auth.SetAccessTokenEndpoint(endpoint.url("/{tenant}/oauth2/v2.0/token"));
    auth.SetScope("api://{client_id}/{tenant}/.default");
    auth.SetClientID("cid-1");
    auth.SetClientSecret(kSecret);
    // With no tenant set, the {tenant} placeholder reads as "organizations". The address is
    // therefore complete, and the exception below comes from the tenant check and not from a
    // malformed URL.
    EXPECT_EQ(auth.GetAccessTokenEndpoint(), endpoint.url("/organizations/oauth2/v2.0/token"));
    EXPECT_THROW(auth.RequestAccessToken(), EOAuth2Exception);  // no tenant: no request
    EXPECT_TRUE(endpoint.requests().empty());

    auth.SetTenant("contoso");
    auth.RefreshAccessTokenIfRequired();  // expiry 0: expired
    ASSERT_EQ(endpoint.requests().size(), 1u);
    const auto request = endpoint.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/contoso/oauth2/v2.0/token");
    EXPECT_EQ(request.contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(test::formValue(request.body, "grant_type"), "client_credentials");
    // Both placeholders are filled in when the request is made: {client_id} gives cid-1 and
    // {tenant} gives contoso, although the scope was set before either value.
    EXPECT_EQ(test::formValue(request.body, "scope"), "api://cid-1/contoso/.default");
    EXPECT_EQ(test::formValue(request.body, "client_secret"), kSecret);
    EXPECT_EQ(auth.AccessToken().Value, "token-1");
    // Expiry is a UTC day count, so seconds are divided by 86400: a lifetime of 3599 s is about
    // 0.04166 days. The tolerance of 10 s covers the time between the reply and this check.
    EXPECT_NEAR(auth.AccessToken().Expiry, UtcDateTimeNow() + 3599.0 / 86400.0, 10.0 / 86400.0);

    // Valid now: no second request.
    auth.RefreshAccessTokenIfRequired();
    EXPECT_EQ(endpoint.requests().size(), 1u);

    // "expires_in" that is no number: expired at once.
    endpoint.respond(200, R"({"access_token":"token-2","expires_in":"soon"})");
    // Asks directly, because RefreshAccessTokenIfRequired would keep the still valid token-1 and
    // never see the new reply.
    auth.RequestAccessToken();
    EXPECT_EQ(auth.AccessToken().Value, "token-2");
    EXPECT_EQ(auth.AccessToken().Expiry, 0);
}

TEST(OAuth20Authenticator, AnHttpErrorRaisesWithStatusAndServerErrorButNoSecret) {
    test::TokenServer endpoint;
    endpoint.respond(400, R"({"error":"invalid_client","error_description":"AADSTS7000215: Invalid client secret"})");
    Tvx_MS365_OAuth2_ClientCredentialsFlow_Authenticator auth;
    auth.SetTenant("contoso");
    auth.SetAccessTokenEndpoint(endpoint.url("/{tenant}/token"));
    auth.SetClientID("cid-1");
    auth.SetClientSecret(kSecret);
    try {
        auth.RequestAccessToken();
        // FAIL returns from the test without throwing, so the handler below sees nothing but what
        // the request raised. An exception of another type passes it by and fails the test.
        FAIL() << "no exception";
    } catch (const EOAuth2Exception& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("400"), std::string::npos) << text;
        EXPECT_NE(text.find("invalid_client"), std::string::npos) << text;
        EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
    }
    // A reply without a token raises too and keeps the old token.
    endpoint.respond(200, R"({"token_type":"Bearer"})");
    EXPECT_THROW(auth.RequestAccessToken(), EOAuth2Exception);
    // The first request failed as well, so the token to be kept is still the initial empty one.
    EXPECT_EQ(auth.AccessToken().Value, "");
}

// The send worker's password query for an account of type 2.
class OAuthSend : public ::testing::Test {
  protected:
    void SetUp() override {
        test::SmtpServerOptions options;
        options.authRequired = true;
        // Each user is paired with one token: mailer with the one the endpoint issues, stored with
        // one it does not issue. A successful login therefore shows which token the worker
        // presented.
        options.tokens = {{"mailer@contoso.example", "token-1"}, {"stored@contoso.example", "stored-token"}};
        smtp_.emplace(dir_.path(), options);
        db_.emplace(file_.name());
        // PARAMETER_SET holds name=value pairs separated by CRLF. The client id and secret go in
        // encoded, the endpoint and scope as plain text with their placeholders.
        db_->exec("INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, PARAMETER_SET) VALUES (2, ?)",
                  {"outbox_protocol=SMTP\r\noutbox_auth_mode=XOAUTH2\r\noutbox_connect_type=ConnectNormal\r\n"
                   "access_token_endpoint=" +
                   endpoint_.url("/{tenant}/oauth2/v2.0/token") + "\r\nscope={client_id}/.default\r\nclient_id=" +
                   test::encoded("cid-1") + "\r\nclient_secret=" + test::encoded(kSecret) + "\r\n"});
        guid_ = test::registerConnection(file_.name());
    }

    // Call once per test, before sendOne: the keys 5 and 20 are fixed. The account row must exist
    // before the UPDATE, which ties it to the domain row holding the tenant and the stored token.
    void account(const std::string& user, const std::string& storedToken, double expiry) {
        char expiryText[64];
        // Eight decimals of a day resolve to about 0.9 ms, so an expiry one hour away (0.04166667
        // days) survives the conversion to text.
        std::snprintf(expiryText, sizeof expiryText, "%.8f", expiry);
        db_->exec("INSERT INTO VEXA$EMAIL_ACCOUNT_DOMAINS (INCKEY, DOMAIN_PROPERTIES) VALUES (5, ?)",
                  {"tenant=contoso\r\noutbox_access_token=" + test::encoded(storedToken) +
                   "\r\noutbox_access_token_expiry=" + test::encoded(expiryText) + "\r\n"});
        test::addSendAccount(*db_, 20, "127.0.0.1", smtp_->port(), 2);
        db_->exec("UPDATE VEXA_MAND_EMAIL_ACCOUNTS SET DOMAIN_INCKEY = 5, OUTBOX_USERNAME = ? WHERE INCKEY = 20",
                  {user});
    }

    // Queues one mail for account 20, runs a single cycle in the calling thread and returns the
    // item's STATUS. db_ is closed while the worker runs and reopened afterwards, so the value
    // read is what the worker committed.
    std::int64_t sendOne() {
        const auto item = test::queueMail(*db_, 20, test::mailText("oauth"));
        db_->close();
        auto worker = std::make_shared<TVEXA_MailService_Send_WorkerThread>(&service_, guid_);
        worker->RunCycle();
        db_.emplace(file_.name());
        return db_->value("SELECT STATUS FROM VEXA$E_SHIPPING_ITEMS WHERE INCKEY = ?", {item}).AsInt64();
    }

    test::Sandbox sandbox_;
    test::TestService service_;
    test::TempDir dir_{"vexa-oauth"};
    test::TokenServer endpoint_;
    // Optional because the server needs dir_ and the options built in SetUp. Members are destroyed
    // in reverse order, so it goes before the directory it was given.
    std::optional<test::SmtpServer> smtp_;
    test::FirebirdTestDatabase file_;
    std::optional<test::TestDb> db_;
    TGUID guid_{};
};

TEST_F(OAuthSend, AnExpiredStoredTokenIsRenewedAndPresentedAsXOAuth2) {
    // 1.0 / 24 is one hour in days. The server does not accept old-token for this user, so status
    // 6 needs the renewed token-1.
    account("mailer@contoso.example", "old-token", UtcDateTimeNow() - 1.0 / 24);
    EXPECT_EQ(sendOne(), 6);
    EXPECT_EQ(endpoint_.requests().size(), 1u);
    const auto attempts = smtp_->authAttempts();
    ASSERT_FALSE(attempts.empty());
    EXPECT_EQ(attempts.back().mechanism, "XOAUTH2");
    EXPECT_TRUE(attempts.back().success);
}

TEST_F(OAuthSend, AStoredTokenThatHasNotExpiredIsUsedWithoutARequest) {
    // A needless renewal would show twice: as a request at the endpoint, and as a login with
    // token-1, which is not this user's token.
    account("stored@contoso.example", "stored-token", UtcDateTimeNow() + 1.0 / 24);
    EXPECT_EQ(sendOne(), 6);
    EXPECT_TRUE(endpoint_.requests().empty());
}

TEST_F(OAuthSend, ATokenEndpointErrorIsLoggedWithoutTheSecretAndTheMailStaysQueued) {
    endpoint_.respond(400, R"({"error":"invalid_client"})");
    account("mailer@contoso.example", "old-token", 0);
    // Tests one bit instead of a value: a sent mail has status 6 (binary 110), and 6 & 4 is 4, so
    // a result of 0 rules that status out.
    EXPECT_EQ(sendOne() & 4, 0);
    const std::string log = sandbox_.eventLog();
    EXPECT_NE(log.find("invalid_client"), std::string::npos);
    EXPECT_NE(log.find("400"), std::string::npos);
    EXPECT_EQ(log.find(kSecret), std::string::npos);
    EXPECT_EQ(log.find("old-token"), std::string::npos);
}

}  // namespace
}  // namespace vexa

#include "mailservice/workers/ReceiveWorkerThread.h"
#include "tests/support/Dovecot.h"

namespace vexa {
namespace {

// A function, so that the options are ready when dovecot_ is initialized as a member. Dovecot then
// asks this URL whether a presented token is valid.
test::Dovecot::Options introspectedBy(const test::TokenServer& endpoint) {
    test::Dovecot::Options options;
    options.oauth2IntrospectionUrl = endpoint.url("/introspect");
    return options;
}

// The receive worker logs in to Dovecot with XOAUTH2 and the token it obtained.
class OAuthReceive : public ::testing::Test {
  protected:
    // Must stay ahead of dovecot_, whose initializer reads the endpoint's URL. It also outlives
    // dovecot_, which sends it introspection requests.
    test::TokenServer endpoint_;
    test::Dovecot dovecot_{introspectedBy(endpoint_)};
    test::Sandbox sandbox_;
    test::TestService service_;
    test::FirebirdTestDatabase file_;
};

TEST_F(OAuthReceive, TheTokenIsPresentedAsXOAuth2ToDovecot) {
    // Sets the reply for this path alone; token requests still get token-1. The username has to
    // match INBOX_USERNAME below.
    endpoint_.respond("/introspect", 200, R"({"active":true,"username":"vexa"})");
    dovecot_.deliver(test::mailText("by token", "to@example.org", "Message-ID: <token@example.org>\r\n"));
    {
        // The block closes this connection before the worker starts.
        test::TestDb db(file_.name());
        db.exec("INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, PARAMETER_SET) VALUES (2, ?)",
                {"inbox_protocol=IMAP4\r\ninbox_auth_mode=XOAUTH2\r\naccess_token_endpoint=" +
                 endpoint_.url("/{tenant}/oauth2/v2.0/token") + "\r\nscope={client_id}/.default\r\nclient_id=" +
                 test::encoded("cid-1") + "\r\nclient_secret=" + test::encoded(kSecret) + "\r\n"});
        // No access token is stored here and the account row below has no password, so the worker
        // must request a token to log in.
        db.exec("INSERT INTO VEXA$EMAIL_ACCOUNT_DOMAINS (INCKEY, DOMAIN_PROPERTIES) VALUES (5, 'tenant=contoso')");
        db.exec("INSERT INTO VEXA_MAND_EMAIL_ACCOUNTS (INCKEY, DOMAIN_INCKEY, INBOX_TYP, INBOX_CHECKED, INBOX_SERVER, "
                "INBOX_PORT, INBOX_USERNAME, INBOX_ENCRYPTION_METH, INBOX_RETRIEVE_MINDATE) VALUES (30, 5, 2, 1, "
                "'127.0.0.1', ?, 'vexa', -1, DATE '2000-01-01')",
                {dovecot_.imapPort()});
        db.exec("INSERT INTO DMA_PIO_F_EMAIL_ACCOUNTS (DMA_PIO_FOLDERS_INCKEY, EMAIL_ACCOUNT_KEY) VALUES (700, 30)");
    }
    const TGUID guid = test::registerConnection(file_.name());
    auto worker = std::make_shared<TVEXA_MailService_Receive_WorkerThread>(&service_, guid);
    worker->RunCycle();

    test::TestDb db(file_.name());
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM DMA_PIO_$EMAIL_MSG WHERE EMAIL_ACCOUNT_KEY = 30").AsInt64(), 1)
        << dovecot_.log();
    bool introspected = false;
    // The endpoint records token requests and introspections alike, so path and token are both
    // compared. A match proves that Dovecot received the very token issued to the worker.
    for (const auto& r : endpoint_.requests())
        introspected = introspected || (r.path == "/introspect" && test::formValue(r.body, "token") == "token-1");
    EXPECT_TRUE(introspected);
    EXPECT_EQ(sandbox_.eventLog().find(kSecret), std::string::npos);
}

}  // namespace
}  // namespace vexa
