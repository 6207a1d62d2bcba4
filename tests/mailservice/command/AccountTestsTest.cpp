// The inbox and outbox tests of the commands against the test support's Dovecot and
// aiosmtpd, with the accounts in the real database.
#include "framework/crypto/PasswordTools.h"
#include "framework/core/Format.h"
#include "tests/mailservice/command/CommandFixture.h"
#include "tests/support/Dovecot.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TokenServer.h"
#include "mailservice/oauth/AccessToken.h"

using namespace vexa;
using vexa::test::raisedMessage;

namespace {

// Brings a secret into the form in which the rows below hold passwords, client data, tokens and
// expiry times.
std::string encoded(const std::string& secret) {
    return TPasswordTools::EncodeString(secret, TPasswordTools::StoredSecretEncoder());
}

// Goes between two quoted SQL literals: 'a' + kCrLf + 'b' becomes one value with a CR LF between a
// and b, without a raw line break in the script.
const char* kCrLf = " || ASCII_CHAR(13) || ASCII_CHAR(10) || ";

// The servers are started once and shared by the suite's tests, while the account rows are written
// anew before each test. What the servers have recorded therefore adds up, and tests compare with
// a count taken beforehand.
class AccountTests : public vexa::test::CommandServerFixture {
protected:
    static void SetUpTestSuite() {
        dovecot_ = new vexa::test::Dovecot();
        smtpDir_ = new vexa::test::TempDir("vexa-cmd-smtp");
        vexa::test::SmtpServerOptions options;
        options.authRequired = true;
        // The password user is for accounts that log in with LOGIN, the token for those that use
        // XOAUTH2.
        options.users = {{"sender", "Smtp-Geheim"}};
        options.tokens = {{"oauth@contoso.example", "token-1"}};
        smtp_ = new vexa::test::SmtpServer(smtpDir_->path(), options);
    }
    static void TearDownTestSuite() {
        // The mail server goes before the folder it was given.
        delete smtp_;
        delete smtpDir_;
        delete dovecot_;
    }

    void SetUp() override {
        CommandServerFixture::SetUp();
        // Type 1 is complete. Type 3 leaves out inbox_protocol and outbox_auth_mode, so its inbox
        // and its outbox fail on different parameters.
        const std::string types =
            "INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, BEZEICHNUNG, PARAMETER_SET) VALUES (1, 'Standard', "
            "'inbox_protocol=IMAP4'" + std::string(kCrLf) + "'inbox_auth_mode=LOGIN'" + kCrLf +
            "'outbox_protocol=SMTP'" + kCrLf + "'outbox_auth_mode=LOGIN');\n"
            "INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, BEZEICHNUNG, PARAMETER_SET) VALUES (3, 'Ohne Protokoll', "
            "'inbox_auth_mode=LOGIN'" + kCrLf + "'outbox_protocol=SMTP');\n";
        // Despite its name this fills both halves of an account and uses one password for the two.
        // Dovecot and the SMTP server expect different ones, so an account can pass at most one of
        // the two tests.
        const auto inbox = [&](int key, int type, const std::string& server, const std::string& password) {
            return Format("INSERT INTO VEXA_MAND_EMAIL_ACCOUNTS (INCKEY, BEZEICHNUNG, EMAIL_ADDRESS, INBOX_TYP, "
                          "INBOX_SERVER, INBOX_PORT, INBOX_USERNAME, INBOX_PASSWORD, INBOX_ENCRYPTION_METH, "
                          "OUTBOX_SERVER, OUTBOX_PORT, OUTBOX_USERNAME, OUTBOX_PASSWORD, OUTBOX_ENCRYPTION_METH) "
                          "VALUES (%d, 'Konto %d', 'konto@vexa-test.de', %d, '%s', %d, 'vexa', '%s', -1, "
                          "'%s', %d, 'sender', '%s', 0);\n",
                          {key, key, type, server, static_cast<int>(dovecot_->imapPort()), encoded(password), server,
                           static_cast<int>(smtp_->port()), encoded(password)});
        };
        // Account 1 has the inbox password, 2 a wrong one, 3 a server of blanks, 4 the incomplete
        // type and 5 the outbox password. COMMIT makes the rows visible to other transactions.
        db_.isql(types + inbox(1, 1, "127.0.0.1", vexa::test::Dovecot::password()) +
                 inbox(2, 1, "127.0.0.1", "falsch") + inbox(3, 1, "   ", "x") + inbox(4, 3, "127.0.0.1", "x") +
                 inbox(5, 1, "127.0.0.1", "Smtp-Geheim") + "COMMIT;\n");
    }

    static vexa::test::Dovecot* dovecot_;
    static vexa::test::TempDir* smtpDir_;
    static vexa::test::SmtpServer* smtp_;
};

// Both suites share these pointers. They run one after the other, and each suite's set-up fills
// them again after the previous one has deleted its servers.
vexa::test::Dovecot* AccountTests::dovecot_ = nullptr;
vexa::test::TempDir* AccountTests::smtpDir_ = nullptr;
vexa::test::SmtpServer* AccountTests::smtp_ = nullptr;

}  // namespace

TEST_F(AccountTests, InboxTestLogsInAgainstDovecot) {
    auto c = client();
    std::string status;
    EXPECT_TRUE(c->CheckInbox(guid_, 1, status)) << status;
    EXPECT_FALSE(status.empty());
    // The status is text for the user and must not give away the password, whether the login works
    // or, as below, fails.
    EXPECT_EQ(status.find(vexa::test::Dovecot::password()), std::string::npos) << status;

    status.clear();
    // A refused login is a result, not an exception: the call returns false and the status carries
    // the error.
    EXPECT_FALSE(c->CheckInbox(guid_, 2, status));
    EXPECT_NE(status.find(" raised: "), std::string::npos) << status;
    EXPECT_EQ(status.find("falsch"), std::string::npos) << status;
}

TEST_F(AccountTests, OutboxTestSendsOneMessageWithTheServicesMailer) {
    auto c = client();
    // Other tests may already have left messages on the shared server, so only the increase
    // counts.
    const auto before = smtp_->messages().size();
    std::string status;
    // The database is given by name here and by guid_ in other tests; the commands accept both.
    EXPECT_TRUE(c->CheckOutbox(db_.name(), 5, status)) << status;
    ASSERT_TRUE(smtp_->waitForMessages(before + 1));
    const auto messages = smtp_->messages();
    // Exactly one more, which also ensures that back() below is the message of this call.
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_NE(messages.back().raw.find("X-Mailer: VEXA-Mailservice"), std::string::npos);
    EXPECT_EQ(messages.back().mailFrom, "konto@vexa-test.de");
    EXPECT_EQ(status.find("Smtp-Geheim"), std::string::npos) << status;

    status.clear();
    EXPECT_FALSE(c->CheckOutbox(db_.name(), 1, status));  // Dovecot's password is wrong here
    EXPECT_NE(status.find(" raised: "), std::string::npos) << status;
    // A refused login must not deliver anything.
    EXPECT_EQ(smtp_->messages().size(), before + 1);
}

TEST_F(AccountTests, InvalidAccountSettingsFailBeforeAnyMailClient) {
    auto c = client();
    std::string status;
    // Unlike a failed login, an unusable setting raises an exception. Three blanks count as an
    // empty server.
    EXPECT_EQ(raisedMessage([&] { c->CheckInbox(guid_, 3, status); }),
              "Error: Empty or invalid value for the Server parameter!");
    EXPECT_EQ(raisedMessage([&] { c->CheckInbox(guid_, 4, status); }),
              "Error: Empty or invalid value for the Protocol parameter!");
    // Type 3 does name an outbox protocol, so the check gets past that and stops at the missing
    // login mode.
    EXPECT_EQ(raisedMessage([&] { c->CheckOutbox(guid_, 4, status); }),
              "Error: Empty or invalid value for the AuthMode parameter!");
}

// OAuth 2.0 accounts (type 2) log in with XOAUTH2 and a token of their domain: renewed at
// the loopback token endpoint when the stored one has expired, used as stored otherwise.
class OAuthAccountTests : public AccountTests {
protected:
    // Account 6 of type 2 in domain 5 whose stored tokens have the given expiry.
    void addOAuthAccount(const vexa::test::TokenServer& endpoint, const std::string& storedToken, double expiry) {
        // The names in braces are stored as they stand; the tenant itself is among the domain's
        // properties below.
        const std::string parameterSet =
            "inbox_protocol=IMAP4\r\ninbox_auth_mode=XOAUTH2\r\noutbox_protocol=SMTP\r\noutbox_auth_mode=XOAUTH2\r\n"
            "outbox_connect_type=ConnectNormal\r\naccess_token_endpoint=" +
            endpoint.url("/{tenant}/oauth2/v2.0/token") + "\r\nscope={client_id}/.default\r\nclient_id=" +
            encoded("cid-1") + "\r\nclient_secret=" + encoded(kClientSecret) + "\r\n";
        // The expiry is counted in days, so eight decimals keep it to about a millisecond.
        const std::string expiryText = Format("%.8f", {expiry});
        // Inbox and outbox get the same token and expiry, so one account serves the tests of both
        // directions.
        const std::string domain = "tenant=contoso\r\ninbox_access_token=" + encoded(storedToken) +
                                   "\r\ninbox_access_token_expiry=" + encoded(expiryText) +
                                   "\r\noutbox_access_token=" + encoded(storedToken) +
                                   "\r\noutbox_access_token_expiry=" + encoded(expiryText) + "\r\n";
        // Turns text into an SQL expression: a CR becomes the spliced line break, the LF after it
        // is dropped and a quote is doubled. A line break is thus expected as CR LF; a lone LF
        // would vanish.
        const auto literal = [](std::string text) {
            std::string out = "'";
            for (char ch : text) {
                if (ch == '\r') out += "'" + std::string(kCrLf) + "'";
                else if (ch != '\n') out += ch;
                if (ch == '\'') out += '\'';
            }
            // Text that ends in a line break ends here with an empty literal, which keeps the last
            // || complete.
            return out + "'";
        };
        // The type and the domain come first, as the account refers to them as 2 and 5. Its user
        // names match what the servers accept: vexa in the introspection reply, the mail address
        // in the SMTP server's token list.
        db_.isql("INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, BEZEICHNUNG, PARAMETER_SET) VALUES (2, 'OAuth', " +
                 literal(parameterSet) + ");\n" +
                 "INSERT INTO VEXA$EMAIL_ACCOUNT_DOMAINS (INCKEY, DOMAIN_PROPERTIES) VALUES (5, " + literal(domain) +
                 ");\n" +
                 Format("INSERT INTO VEXA_MAND_EMAIL_ACCOUNTS (INCKEY, BEZEICHNUNG, EMAIL_ADDRESS, DOMAIN_INCKEY, "
                        "INBOX_TYP, INBOX_SERVER, INBOX_PORT, INBOX_USERNAME, INBOX_ENCRYPTION_METH, OUTBOX_SERVER, "
                        "OUTBOX_PORT, OUTBOX_USERNAME, OUTBOX_ENCRYPTION_METH) VALUES (6, 'OAuth', "
                        "'oauth@contoso.example', 5, 2, '127.0.0.1', %d, 'vexa', -1, '127.0.0.1', %d, "
                        "'oauth@contoso.example', 0);\nCOMMIT;\n",
                        {static_cast<int>(oauthDovecot_->imapPort()), static_cast<int>(smtp_->port())}));
    }

    static void SetUpTestSuite() {
        // Called by hand because this function hides the one of the base class, and GoogleTest
        // runs only the hiding one.
        AccountTests::SetUpTestSuite();
        endpoint_ = new vexa::test::TokenServer();
        vexa::test::Dovecot::Options options;
        // Dovecot checks tokens at this address, so the endpoint has to exist before Dovecot is
        // started.
        options.oauth2IntrospectionUrl = endpoint_->url("/introspect");
        oauthDovecot_ = new vexa::test::Dovecot(options);
    }
    static void TearDownTestSuite() {
        delete oauthDovecot_;
        delete endpoint_;
        AccountTests::TearDownTestSuite();
    }
    void SetUp() override {
        AccountTests::SetUp();
        // Set again before each test because the endpoint is shared and a test may replace the
        // reply with an error.
        endpoint_->respond(200, R"({"access_token":"token-1","expires_in":3599})");
        endpoint_->respond("/introspect", 200, R"({"active":true,"username":"vexa"})");
    }
    // Leaves out the introspection requests: Dovecot sends them to the same endpoint to check a
    // token, and they would spoil the count of renewals.
    std::size_t tokenRequests() const {
        std::size_t n = 0;
        for (const auto& r : endpoint_->requests())
            if (r.path.rfind("/introspect", 0) != 0) ++n;
        return n;
    }

    static constexpr const char* kClientSecret = "Client-Secret-0815";
    static vexa::test::TokenServer* endpoint_;
    static vexa::test::Dovecot* oauthDovecot_;
};

vexa::test::TokenServer* OAuthAccountTests::endpoint_ = nullptr;
vexa::test::Dovecot* OAuthAccountTests::oauthDovecot_ = nullptr;

TEST_F(OAuthAccountTests, AnExpiredStoredTokenIsRenewedForBothTests) {
    // Expiry 0 is a date far in the past.
    addOAuthAccount(*endpoint_, "old-token", 0);
    auto c = client();
    const auto before = tokenRequests();
    std::string status;
    EXPECT_TRUE(c->CheckOutbox(guid_, 6, status)) << status;
    EXPECT_EQ(tokenRequests(), before + 1);
    const auto attempts = smtp_->authAttempts();
    ASSERT_FALSE(attempts.empty());
    EXPECT_EQ(attempts.back().mechanism, "XOAUTH2");
    // The SMTP server knows token-1 but not old-token, so a successful login proves that the
    // renewed token was used.
    EXPECT_TRUE(attempts.back().success);

    status.clear();
    EXPECT_TRUE(c->CheckInbox(guid_, 6, status)) << status << oauthDovecot_->log();
    EXPECT_EQ(tokenRequests(), before + 2);  // nothing written back: the stored token is still expired
    EXPECT_EQ(status.find(kClientSecret), std::string::npos) << status;
}

TEST_F(OAuthAccountTests, AValidStoredTokenIsUsedWithoutARequest) {
    // One hour ahead, as 1.0 is a day. The stored token is the one the SMTP server accepts, so the
    // login can work without a renewal.
    addOAuthAccount(*endpoint_, "token-1", vexa::UtcDateTimeNow() + 1.0 / 24);
    auto c = client();
    const auto before = tokenRequests();
    std::string status;
    EXPECT_TRUE(c->CheckOutbox(guid_, 6, status)) << status;
    EXPECT_EQ(tokenRequests(), before);
}

TEST_F(OAuthAccountTests, ATokenEndpointErrorFailsTheTestWithoutTheSecret) {
    // Replaces the token reply from SetUp; the introspection reply stays as it is.
    endpoint_->respond(400, R"({"error":"invalid_client"})");
    addOAuthAccount(*endpoint_, "old-token", 0);
    auto c = client();
    for (const bool inbox : {true, false}) {
        std::string status;
        EXPECT_FALSE(inbox ? c->CheckInbox(guid_, 6, status) : c->CheckOutbox(guid_, 6, status));
        EXPECT_NE(status.find(" raised: "), std::string::npos) << status;
        // The endpoint's own error code must reach the user, while the client secret and the
        // stored token must stay out of the same text.
        EXPECT_NE(status.find("invalid_client"), std::string::npos) << status;
        EXPECT_EQ(status.find(kClientSecret), std::string::npos) << status;
        EXPECT_EQ(status.find("old-token"), std::string::npos) << status;
    }
}
