// The inbox and outbox tests of the commands against the test support's Dovecot and
// aiosmtpd, with the accounts in the real database.
#include "framework/crypto/PasswordTools.h"
#include "framework/core/Format.h"
#include "tests/mailservice/command/CommandFixture.h"
#include "tests/support/Dovecot.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TempDir.h"

using namespace vexa;
using vexa::test::raisedMessage;

namespace {

std::string encoded(const std::string& secret) {
    return TPasswordTools::EncodeString(secret, TPasswordTools::StoredSecretEncoder());
}

const char* kCrLf = " || ASCII_CHAR(13) || ASCII_CHAR(10) || ";

class AccountTests : public vexa::test::CommandServerFixture {
protected:
    static void SetUpTestSuite() {
        dovecot_ = new vexa::test::Dovecot();
        smtpDir_ = new vexa::test::TempDir("vexa-cmd-smtp");
        vexa::test::SmtpServerOptions options;
        options.authRequired = true;
        options.users = {{"sender", "Smtp-Geheim"}};
        smtp_ = new vexa::test::SmtpServer(smtpDir_->path(), options);
    }
    static void TearDownTestSuite() {
        delete smtp_;
        delete smtpDir_;
        delete dovecot_;
    }

    void SetUp() override {
        CommandServerFixture::SetUp();
        const std::string types =
            "INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, BEZEICHNUNG, PARAMETER_SET) VALUES (1, 'Standard', "
            "'inbox_protocol=IMAP4'" + std::string(kCrLf) + "'inbox_auth_mode=LOGIN'" + kCrLf +
            "'outbox_protocol=SMTP'" + kCrLf + "'outbox_auth_mode=LOGIN');\n"
            "INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, BEZEICHNUNG, PARAMETER_SET) VALUES (3, 'Ohne Protokoll', "
            "'inbox_auth_mode=LOGIN'" + kCrLf + "'outbox_protocol=SMTP');\n";
        const auto inbox = [&](int key, int type, const std::string& server, const std::string& password) {
            return Format("INSERT INTO VEXA_MAND_EMAIL_ACCOUNTS (INCKEY, BEZEICHNUNG, EMAIL_ADDRESS, INBOX_TYP, "
                          "INBOX_SERVER, INBOX_PORT, INBOX_USERNAME, INBOX_PASSWORD, INBOX_ENCRYPTION_METH, "
                          "OUTBOX_SERVER, OUTBOX_PORT, OUTBOX_USERNAME, OUTBOX_PASSWORD, OUTBOX_ENCRYPTION_METH) "
                          "VALUES (%d, 'Konto %d', 'konto@vexa-test.de', %d, '%s', %d, 'vexa', '%s', -1, "
                          "'%s', %d, 'sender', '%s', 0);\n",
                          {key, key, type, server, static_cast<int>(dovecot_->imapPort()), encoded(password), server,
                           static_cast<int>(smtp_->port()), encoded(password)});
        };
        db_.isql(types + inbox(1, 1, "127.0.0.1", vexa::test::Dovecot::password()) +
                 inbox(2, 1, "127.0.0.1", "falsch") + inbox(3, 1, "   ", "x") + inbox(4, 3, "127.0.0.1", "x") +
                 inbox(5, 1, "127.0.0.1", "Smtp-Geheim") + "COMMIT;\n");
    }

    static vexa::test::Dovecot* dovecot_;
    static vexa::test::TempDir* smtpDir_;
    static vexa::test::SmtpServer* smtp_;
};

vexa::test::Dovecot* AccountTests::dovecot_ = nullptr;
vexa::test::TempDir* AccountTests::smtpDir_ = nullptr;
vexa::test::SmtpServer* AccountTests::smtp_ = nullptr;

}  // namespace

TEST_F(AccountTests, InboxTestLogsInAgainstDovecot) {
    auto c = client();
    std::string status;
    EXPECT_TRUE(c->CheckInbox(guid_, 1, status)) << status;
    EXPECT_FALSE(status.empty());
    EXPECT_EQ(status.find(vexa::test::Dovecot::password()), std::string::npos) << status;

    status.clear();
    EXPECT_FALSE(c->CheckInbox(guid_, 2, status));
    EXPECT_NE(status.find(" raised: "), std::string::npos) << status;
    EXPECT_EQ(status.find("falsch"), std::string::npos) << status;
}

TEST_F(AccountTests, OutboxTestSendsOneMessageWithTheServicesMailer) {
    auto c = client();
    const auto before = smtp_->messages().size();
    std::string status;
    EXPECT_TRUE(c->CheckOutbox(db_.name(), 5, status)) << status;
    ASSERT_TRUE(smtp_->waitForMessages(before + 1));
    const auto messages = smtp_->messages();
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_NE(messages.back().raw.find("X-Mailer: VEXA-Mailservice"), std::string::npos);
    EXPECT_EQ(messages.back().mailFrom, "konto@vexa-test.de");
    EXPECT_EQ(status.find("Smtp-Geheim"), std::string::npos) << status;

    status.clear();
    EXPECT_FALSE(c->CheckOutbox(db_.name(), 1, status));  // Dovecot's password is wrong here
    EXPECT_NE(status.find(" raised: "), std::string::npos) << status;
    EXPECT_EQ(smtp_->messages().size(), before + 1);
}

TEST_F(AccountTests, InvalidAccountSettingsFailBeforeAnyMailClient) {
    auto c = client();
    std::string status;
    EXPECT_EQ(raisedMessage([&] { c->CheckInbox(guid_, 3, status); }),
              "Error: Empty or invalid value for the Server parameter!");
    EXPECT_EQ(raisedMessage([&] { c->CheckInbox(guid_, 4, status); }),
              "Error: Empty or invalid value for the Protocol parameter!");
    EXPECT_EQ(raisedMessage([&] { c->CheckOutbox(guid_, 4, status); }),
              "Error: Empty or invalid value for the AuthMode parameter!");
}
