// Which security an account gets, read through the workers' own account queries: a wrong
// mapping would send a login in clear text.
#include <gtest/gtest.h>

#include "mailservice/core/Exceptions.h"
#include "mailservice/workers/ReceiveAccount.h"
#include "mailservice/workers/SendAccount.h"
#include "mailservice/workers/WorkerStatements.h"
#include "tests/mailservice/workers/WorkerTestSupport.h"

namespace vexa {
namespace {

struct Case {
    int type;
    const char* encryption;  // SQL literal
    const char* parameters;  // the account type's extra lines
    int expected;            // connect type / SSL type; -99: the named parameter error
    bool ssl;                // receive only
};

class AccountSecurity : public ::testing::Test {
  protected:
    // Reads the one account of a fresh row set through the query and the reader.
    template <typename Reader>
    void check(const char* sql, const SqlArgs& args, Reader read) {
        TIBDatabase db;
        db.SetServerType("VEXAServer");
        db.SetDatabaseName(file_.name());
        db.Open();
        auto t = TDatabaseHelper::NewTransaction(db, true);
        t->UseQuery(sql, args, [&](TIBQuery& q) {
            ASSERT_FALSE(q.Eof());
            read(q);
        });
        t->Commit();
    }

    void account(const Case& c, bool outbox) {
        file_.isql("DELETE FROM VEXA$EMAIL_ACCOUNT_TYPES; DELETE FROM VEXA_MAND_EMAIL_ACCOUNTS; "
                   "DELETE FROM DMA_PIO_F_EMAIL_ACCOUNTS; DELETE FROM VEXA$E_SHIPPING_ITEMS;\n"
                   "INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, PARAMETER_SET) VALUES (" +
                   std::to_string(c.type) +
                   ", 'outbox_protocol=SMTP' || ASCII_CHAR(10) || 'outbox_auth_mode=LOGIN' || ASCII_CHAR(10) || "
                   "'inbox_protocol=IMAP4' || ASCII_CHAR(10) || 'inbox_auth_mode=LOGIN' || ASCII_CHAR(10) || '" +
                   c.parameters + "');\n" +
                   (outbox ? "INSERT INTO VEXA_MAND_EMAIL_ACCOUNTS (INCKEY, INBOX_TYP, OUTBOX_CHECKED, OUTBOX_SERVER, "
                             "OUTBOX_ENCRYPTION_METH) VALUES (1, " +
                                 std::to_string(c.type) + ", 1, 'smtp.example.org', " + c.encryption +
                                 ");\nINSERT INTO VEXA$E_SHIPPING_ITEMS (SENDER_ACCOUNT_KEY, STATUS) VALUES (1, 2);\n"
                           : "INSERT INTO VEXA_MAND_EMAIL_ACCOUNTS (INCKEY, INBOX_TYP, INBOX_CHECKED, INBOX_SERVER, "
                             "INBOX_ENCRYPTION_METH) VALUES (1, " +
                                 std::to_string(c.type) + ", 1, 'imap.example.org', " + c.encryption +
                                 ");\nINSERT INTO DMA_PIO_F_EMAIL_ACCOUNTS VALUES (700, 1);\n") +
                   "COMMIT;\n");
    }

    test::FirebirdTestDatabase file_;
};

TEST_F(AccountSecurity, SendingTakesTheConnectTypeOnlyForTypesTwoAndThree) {
    const std::vector<Case> cases = {
        {1, "2", "outbox_connect_type=ConnectDirectSSL", 2, false},  // type 1: its encryption method
        {2, "0", "outbox_connect_type=ConnectDirectSSL", 3, false},  // type 2: the type's parameter
        {3, "0", "outbox_connect_type=ConnectSTARTTLS", 2, false},
        {2, "3", "", -99, false},                                  // missing: the named error
    };
    for (const auto& c : cases) {
        account(c, true);
        check(workersql::kSendAccounts, {2, 12}, [&](TIBQuery& q) {
            if (c.expected == -99) {
                try {
                    TSendAccount::Read(q);
                    ADD_FAILURE() << "no error for type " << c.type;
                } catch (const EVexaMailServiceServiceException& e) {
                    EXPECT_STREQ(e.what(), "Error: Empty or invalid value for the ConnectType parameter!");
                }
            } else {
                EXPECT_EQ(TSendAccount::Read(q).ConnectType, c.expected) << "type " << c.type;
            }
        });
    }
}

TEST_F(AccountSecurity, ReceivingUsesSslFromMethodZeroOnAndTheSslTypeOnlyForTypesTwoAndThree) {
    const std::vector<Case> cases = {
        {1, "-1", "inbox_ssl_type=ConnectTLS", -1, false},
        {1, "1", "inbox_ssl_type=ConnectTLS", 1, true},
        {1, "NULL", "", 0, true},  // no method: SSL, never a clear-text login
        {2, "0", "inbox_ssl_type=ConnectTLS", 2, true},
        {3, "-1", "", 0, false},   // without SSL the type's parameter is not needed
        {2, "0", "", -99, true},
    };
    for (const auto& c : cases) {
        account(c, false);
        check(workersql::kReceiveAccounts, {}, [&](TIBQuery& q) {
            if (c.expected == -99) {
                try {
                    TReceiveAccount::Read(q);
                    ADD_FAILURE() << "no error for type " << c.type;
                } catch (const EVexaMailServiceServiceException& e) {
                    EXPECT_STREQ(e.what(), "Error: Empty or invalid value for the SSLType parameter!");
                }
            } else {
                const auto a = TReceiveAccount::Read(q);
                EXPECT_EQ(a.SSLConnection, c.ssl) << "type " << c.type << " method " << c.encryption;
                EXPECT_EQ(a.SSLType, c.expected) << "type " << c.type << " method " << c.encryption;
            }
        });
    }
}

}  // namespace
}  // namespace vexa
