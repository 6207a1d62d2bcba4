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

constexpr int kNull = -999;

struct Case {
    int type;
    int encryption;          // the encryption method; kNull stores NULL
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
        test::TestDb db(file_.name());
        for (const char* table : {"VEXA$EMAIL_ACCOUNT_TYPES", "VEXA_MAND_EMAIL_ACCOUNTS", "DMA_PIO_F_EMAIL_ACCOUNTS",
                                  "VEXA$E_SHIPPING_ITEMS"})
            db.exec(std::string("DELETE FROM ") + table);
        db.exec("INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, PARAMETER_SET) VALUES (?, ?)",
                {c.type, std::string("outbox_protocol=SMTP\noutbox_auth_mode=LOGIN\ninbox_protocol=IMAP4\n"
                                     "inbox_auth_mode=LOGIN\n") +
                             c.parameters});
        if (outbox) {
            db.exec("INSERT INTO VEXA_MAND_EMAIL_ACCOUNTS (INCKEY, INBOX_TYP, OUTBOX_CHECKED, OUTBOX_SERVER, "
                    "OUTBOX_ENCRYPTION_METH) VALUES (1, ?, 1, 'smtp.example.org', NULLIF(CAST(? AS INTEGER), CAST(? AS INTEGER)))",
                    {c.type, c.encryption, kNull});
            db.exec("INSERT INTO VEXA$E_SHIPPING_ITEMS (SENDER_ACCOUNT_KEY, STATUS) VALUES (1, 2)");
        } else {
            db.exec("INSERT INTO VEXA_MAND_EMAIL_ACCOUNTS (INCKEY, INBOX_TYP, INBOX_CHECKED, INBOX_SERVER, "
                    "INBOX_ENCRYPTION_METH) VALUES (1, ?, 1, 'imap.example.org', NULLIF(CAST(? AS INTEGER), CAST(? AS INTEGER)))",
                    {c.type, c.encryption, kNull});
            db.exec("INSERT INTO DMA_PIO_F_EMAIL_ACCOUNTS VALUES (700, 1)");
        }
    }

    test::FirebirdTestDatabase file_;
};

TEST_F(AccountSecurity, SendingTakesTheConnectTypeOnlyForTypesTwoAndThree) {
    const std::vector<Case> cases = {
        {1, 2, "outbox_connect_type=ConnectDirectSSL", 2, false},  // type 1: its encryption method
        {2, 0, "outbox_connect_type=ConnectDirectSSL", 3, false},  // type 2: the type's parameter
        {3, 0, "outbox_connect_type=ConnectSTARTTLS", 2, false},
        {2, 3, "", -99, false},                                  // missing: the named error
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
        {1, -1, "inbox_ssl_type=ConnectTLS", -1, false},
        {1, 1, "inbox_ssl_type=ConnectTLS", 1, true},
        {1, kNull, "", 0, true},  // no method: SSL, never a clear-text login
        {2, 0, "inbox_ssl_type=ConnectTLS", 2, true},
        {3, -1, "", 0, false},   // without SSL the type's parameter is not needed
        {2, 0, "", -99, true},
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
