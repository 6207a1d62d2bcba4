// Every statement the mail service runs, as it sends it (values bound, never pasted),
// prepared and run against a database made from db/schema.sql.
#include <gtest/gtest.h>

#include <map>

#include "framework/db/DatabaseHelper.h"
#include "framework/db/TransactionHelper.h"
#include "mailservice/command/AccountTestStatements.h"
#include "mailservice/workers/MessageIdHash.h"
#include "mailservice/workers/ShippingItemState.h"
#include "mailservice/workers/WorkerStatements.h"
#include "tests/framework/db/DbTestUtil.h"

namespace vexa {
namespace {

using test::FirebirdTestDatabase;
using test::makeDatabase;
using test::readValue;
// The service's own statement texts, so a change to them is tested here.
using namespace workersql;
using namespace commandsql;

const char* const kRawMail = "Message-ID: <a1@example.com>\r\nSubject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n\r\n\x80\xff body\r\n";
const char* const kMessageId = "<a1@example.com>";

class MailServiceStatements : public ::testing::Test {
protected:
    void SetUp() override {
        file_.isql(
            "INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, PARAMETER_SET) VALUES (1, 'outbox_protocol=SMTP');\n"
            "INSERT INTO VEXA$EMAIL_ACCOUNT_DOMAINS (INCKEY, DOMAIN_PROPERTIES) VALUES (3, 'tenant=contoso');\n"
            "INSERT INTO VEXA_MAND_EMAIL_ACCOUNTS (INCKEY, BEZEICHNUNG, EMAIL_ADDRESS, DOMAIN_INCKEY, INBOX_TYP, "
            "INBOX_CHECKED, INBOX_SERVER, OUTBOX_CHECKED, OUTBOX_SERVER, INBOX_RETRIEVE_MINDATE) VALUES "
            "(10, 'Vertrieb', 'sales@example.com', 3, 1, 1, 'imap.example.com', 1, 'smtp.example.com', DATE '2020-01-01');\n"
            "INSERT INTO VEXA_MAND_EMAIL_ACCOUNTS (INCKEY, INBOX_TYP, INBOX_CHECKED, OUTBOX_CHECKED) VALUES (11, 1, 0, 0);\n"
            "INSERT INTO DMA_PIO_F_EMAIL_ACCOUNTS (DMA_PIO_FOLDERS_INCKEY, EMAIL_ACCOUNT_KEY) VALUES (700, 10);\n"
            "INSERT INTO DMA_PIO_F_EMAIL_ACCOUNTS (DMA_PIO_FOLDERS_INCKEY, EMAIL_ACCOUNT_KEY) VALUES (701, 11);\n"
            "INSERT INTO DMA_PIO_FOLDER_ITEMS (INCKEY, STATUS) VALUES (500, 0);\n"
            "COMMIT;\n");
        db_ = makeDatabase(file_.name());
        auto t = TDatabaseHelper::NewTransaction(*db_, true);
        doc_ = t->SelectValue("INSERT INTO DOCUMENTS (TYP, BLOBDATA) VALUES (1, ?) RETURNING INCKEY",
                              {DbBytes{kRawMail}}).AsInt64();
        auto item = [&](int status, const char* age, const char* to) {
            return t->SelectValue(std::string("INSERT INTO VEXA$E_SHIPPING_ITEMS (SENDER_ACCOUNT_KEY, STATUS, DBDATE, "
                                              "TO_ADDRESS, ADDRESS_FOR_SEND, MSG_DOCUMENTS_KEY, POSTOUT_ITEMS_KEY) "
                                              "VALUES (10, ?, CURRENT_TIMESTAMP - ") + age +
                                      ", ?, 'to@example.com', ?, 500) RETURNING INCKEY",
                                  {status, std::string(to), doc_})
                .AsInt64();
        };
        old_ = item(2, "0.1", "to@example.com");      // 2.4 hours old
        test_ = item(3, "0", "real@example.com");     // bits 1 and 2: pending; a test message
        item(6, "0", "to@example.com");               // sent
        item(10, "0", "to@example.com");              // failed
        item(2, "8", "to@example.com");               // older than seven days
        t->Commit();
    }

    FirebirdTestDatabase file_;
    std::unique_ptr<TIBDatabase> db_;
    std::int64_t doc_ = 0, old_ = 0, test_ = 0;
};

TEST_F(MailServiceStatements, EveryStatementPreparesOnTheSchema) {
    const char* const statements[] = {kGate,           kSendAccounts,     kSendMessages,    kStatusDocument,
                                      kSetItemState,   kRecordOutcome,    kReceiveAccounts, kExpungeUidls,
                                      kLinkReport,     kStoreReport,      kInsertMessage,   kPreloadBlock,
                                      kDomainProperties, kCheckInbox,     kCheckOutbox,     kPreloadProcedureCall};
    auto t = TDatabaseHelper::NewTransaction(*db_, true);
    for (const char* sql : statements) {
        auto s = t->NewSQL(sql);
        EXPECT_NO_THROW(s->Prepare()) << sql;
    }
    auto sp = t->NewStoredProc();
    sp->SetStoredProcName(kPreloadProcedure);
    EXPECT_NO_THROW(sp->ParamByName("IN_EMAIL_ACCOUNT_KEY"));
    EXPECT_TRUE(t->DBHasProcedure(kPreloadProcedure));
    t->Rollback();
}

TEST_F(MailServiceStatements, SendSideSelectsPendingMailsAndStoresTheOutcome) {
    auto t = TDatabaseHelper::NewTransaction(*db_, true);
    EXPECT_TRUE(t->SelectValue(kGate).AsBoolean());

    std::vector<std::int64_t> accounts;
    t->UseQuery(kSendAccounts, {2, 12}, [&](TIBQuery& q) {
        for (q.First(); !q.Eof(); q.Next()) {
            accounts.push_back(q.FieldByName("SENDER_ACCOUNT_KEY").AsInt64());
            EXPECT_EQ(q.FieldByName("OUTBOX_ABSENDER_NAME").AsString(), "Vertrieb");
            EXPECT_EQ(q.FieldByName("PARAMETER_SET").AsString(), "outbox_protocol=SMTP");
            EXPECT_EQ(q.FieldByName("DOMAIN_PROPERTIES").AsString(), "tenant=contoso");
        }
    });
    EXPECT_EQ(accounts, (std::vector<std::int64_t>{10}));

    auto pending = [&](int batch = 100, std::int64_t after = 0) {
        std::map<std::int64_t, int> items;  // key -> IS_TEST
        t->UseQuery(kSendMessages, {10, 2, 12, after, batch}, [&](TIBQuery& q) {
            for (q.First(); !q.Eof(); q.Next()) {
                items[q.FieldByName("INCKEY").AsInt64()] = q.FieldByName("IS_TEST").AsInteger();
                EXPECT_EQ(q.FieldByName("BLOBDATA").AsBytes(), kRawMail);  // raw mail stays bytes
            }
        });
        return items;
    };
    EXPECT_EQ(pending(), (std::map<std::int64_t, int>{{old_, 0}, {test_, 1}}));
    // A batch takes the lowest keys first.
    EXPECT_EQ(pending(1), (std::map<std::int64_t, int>{{old_, 0}}));
    // The next batch starts after the last key of the one before.
    EXPECT_EQ(pending(1, old_), (std::map<std::int64_t, int>{{test_, 1}}));
    EXPECT_EQ(pending(100, test_), (std::map<std::int64_t, int>{}));
    // A restore after the older mail was queued hides it.
    t->ExecSQL("INSERT INTO VEXA$DBINFO (PROPERTY, V_TIMESTAMP) VALUES ('Last_Restore', CURRENT_TIMESTAMP - 0.05)");
    EXPECT_EQ(pending(), (std::map<std::int64_t, int>{{test_, 1}}));

    // The outcome of sending test_: the status document, then state bit 4 with its
    // mirror, the status-info row and the Message-ID hash in one statement.
    std::int64_t document = 0;
    t->UseSQL([&](TIBSQL& s) {
        s.SetSQL(kStatusDocument);
        s.ParamByName("BLOBDATA").SetAsBytes("SendResult: 0  OK\r\n250 queued");
        s.ExecQuery();
        document = s.Fields(0).AsInt64();
    });
    EXPECT_GT(document, doc_);
    t->ExecSQL(kRecordOutcome, {test_, 4, 6, document, MessageIdHash(kMessageId)});
    t->Commit();

    EXPECT_EQ(readValue(*db_, "SELECT STATUS FROM VEXA$E_SHIPPING_ITEMS WHERE INCKEY = ?", {test_}).AsInt64(), 7);
    EXPECT_EQ(readValue(*db_, "SELECT STATUS FROM DMA_PIO_FOLDER_ITEMS WHERE INCKEY = 500").AsInt64(), 6);
    EXPECT_EQ(readValue(*db_, "SELECT MSG_ID_HASH - HASH(CAST(? AS VARCHAR(998) CHARACTER SET ISO8859_1)) FROM "
                              "VEXA$E_SHIPPING_ITEMS WHERE INCKEY = ?",
                        {std::string(kMessageId), test_})
                  .AsInt64(),
              0);
    EXPECT_EQ(readValue(*db_, "SELECT I.STATUS_INFO_DOCUMENTS_KEY FROM VEXA$E_SHIPPING_ITEMS SI JOIN "
                              "VEXA$E_SHIPPING_MS_STATUS_INFO I ON I.INCKEY = SI.SEND_STATUS_INFO_KEY WHERE SI.INCKEY = ?",
                        {test_})
                  .AsInt64(),
              document);
}

// The state of an item and its record, case by case: each statement leaves the rows
// as the steps one by one would (status read, bit added unless the status is the bit
// itself, folder item mirrored when it and a mirror value exist).
TEST_F(MailServiceStatements, StateAndOutcomeStatementsFollowTheStepsOneByOne) {
    struct Case {
        const char* what;
        std::int64_t status;  // -1: no such item
        bool folderItem;
        int state;
        DbVariant mirror;
        std::int64_t status2, folder2;  // afterwards; -1: no item
    };
    const Case cases[] = {
        {"queued, sent", 2, true, 4, 6, 6, 6},
        {"queued, failed", 3, true, 8, 5, 11, 5},
        {"no folder item", 2, false, 4, 6, 6, 0},
        {"status is the bit itself", 4, true, 4, 6, 4, 0},
        {"a bit without mirror", 2, true, 3, DbVariant(), 3, 0},
        {"no such item", -1, true, 4, 6, -1, 0},
    };
    for (const bool outcome : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (outcome ? " (outcome)" : " (state)"));
            auto t = TDatabaseHelper::NewTransaction(*db_, true);
            t->ExecSQL("UPDATE DMA_PIO_FOLDER_ITEMS SET STATUS = 0 WHERE INCKEY = 500");
            std::int64_t item = 999;
            if (c.status >= 0)
                item = t->SelectValue("INSERT INTO VEXA$E_SHIPPING_ITEMS (SENDER_ACCOUNT_KEY, STATUS, POSTOUT_ITEMS_KEY) "
                                      "VALUES (10, ?, ?) RETURNING INCKEY",
                                      {c.status, c.folderItem ? DbVariant(500) : DbVariant()})
                           .AsInt64();
            const auto infoRows = [&] { return t->SelectValue("SELECT COUNT(*) FROM VEXA$E_SHIPPING_MS_STATUS_INFO").AsInt64(); };
            const std::int64_t infoBefore = infoRows();
            if (outcome)
                t->ExecSQL(kRecordOutcome, {item, c.state, c.mirror, 77, MessageIdHash("<x@example.com>")});
            else
                t->ExecSQL(kSetItemState, {item, c.state, c.mirror});
            EXPECT_EQ(t->SelectValue("SELECT COALESCE(MAX(STATUS), -1) FROM VEXA$E_SHIPPING_ITEMS WHERE INCKEY = ?", {item})
                          .AsInt64(),
                      c.status2);
            EXPECT_EQ(t->SelectValue("SELECT STATUS FROM DMA_PIO_FOLDER_ITEMS WHERE INCKEY = 500").AsInt64(), c.folder2);
            // The outcome's status-info row and link come whatever the state did.
            EXPECT_EQ(infoRows() - infoBefore, outcome ? 1 : 0);
            if (outcome && c.status >= 0) {
                EXPECT_EQ(t->SelectValue("SELECT I.STATUS_INFO_DOCUMENTS_KEY FROM VEXA$E_SHIPPING_ITEMS SI JOIN "
                                         "VEXA$E_SHIPPING_MS_STATUS_INFO I ON I.INCKEY = SI.SEND_STATUS_INFO_KEY WHERE "
                                         "SI.INCKEY = ?",
                                         {item})
                              .AsInt64(),
                          77);
            }
            t->Rollback();
        }
    }
}

TEST_F(MailServiceStatements, ReceiveSideMatchesReportsAndStoresMail) {
    auto t = TDatabaseHelper::NewTransaction(*db_, true);
    t->ExecSQL(kRecordOutcome, {old_, 4, 6, 0, MessageIdHash(kMessageId)});

    // Reports for the sent mail, each linked once by its digest; a failure adds bit 8 and
    // the status code, and a second failure finds no item that is not yet failed.
    auto link = [&](const std::string& messageId, int failure, const std::string& digest) {
        DbVariant key;
        t->UseQuery(kLinkReport,
                    {MessageIdHash(messageId), failure, std::string("5.1.1 'unknown' user"), digest},
                    [&](TIBQuery& q) { key = q.FieldByName("INCKEY").AsVariant(); });
        return key;
    };
    EXPECT_EQ(link(kMessageId, 0, "delivered").AsInt64(), old_);
    const auto status = [&] {
        return t->SelectValue("SELECT STATUS FROM VEXA$E_SHIPPING_ITEMS WHERE INCKEY = ?", {old_}).AsInt64();
    };
    EXPECT_EQ(status(), 6);
    EXPECT_EQ(link(kMessageId, 1, "failed").AsInt64(), old_);
    EXPECT_TRUE(link(kMessageId, 1, "failed").IsNull());         // the same report again
    EXPECT_TRUE(link(kMessageId, 1, "failed again").IsNull());   // already failed
    EXPECT_TRUE(link("<other@example.com>", 1, "other").IsNull());
    EXPECT_EQ(status(), 14);
    EXPECT_EQ(t->SelectValue("SELECT REJECT_STATUS_CODE FROM VEXA$E_SHIPPING_ITEMS WHERE INCKEY = ?", {old_}).AsString(),
              "5.1.1 'unknown' user");
    EXPECT_EQ(t->SelectValue("SELECT COUNT(*) FROM VEXA$E_SHIPPING_REPORT_LINKS WHERE SHIPPING_ITEMS_KEY = ?", {old_})
                  .AsInt64(),
              2);

    const std::string report = "Content-Type: multipart/report\r\n\r\n\xfe\x00 report";
    t->UseQuery(kStoreReport, {}, [&](TIBQuery& q) {
        q.ParamByName("SHIPPING_ITEMS_KEY").SetAsInt64(old_);
        q.ParamByName("MSG").SetAsBytes(report);
    }, [](TIBQuery& q) { EXPECT_GT(q.Fields(0).AsInt64(), 0); });

    // An ordinary mail through the procedure for incoming mail.
    auto insert = [&](const std::string& messageId, const std::string& uidl) {
        auto s = t->NewSQL(kInsertMessage);
        s->ParamByName("RAW_MESSAGE").SetAsBytes(kRawMail);
        s->ParamByName("MESSAGE_ID").SetAsString(messageId);
        s->ParamByName("SUBJECT").SetAsString("Grüße");
        s->ParamByName("FROM_ADDRESS").SetAsString("from@example.com");
        s->ParamByName("FROM_NAME").SetAsString("Jörg O'Neil");
        s->ParamByName("MESSAGE_DATE").SetAsDateTime(EncodeDateTime(2026, 12, 1, 9, 30, 0));
        s->ParamByName("ATTACHMENT_COUNT").SetAsInteger(2);
        s->ParamByName("PRIORITY").SetAsInteger(2);
        s->ParamByName("EMAIL_ACCOUNT_KEY").SetAsInt64(10);
        s->ParamByName("MESSAGE_UIDL").SetAsString(uidl);
        s->ExecQuery();
    };
    insert("<in1@example.com>", "UID1");
    insert("<in2@example.com>", "UID2");
    try {
        insert("test-fail-1", "UID3");
        FAIL();
    } catch (const EIBInterBaseError& e) {
        EXPECT_NE(e.message().find("Test failure requested"), std::string::npos) << e.message();
    }
    EXPECT_EQ(t->SelectValue("SELECT RAW_MESSAGE FROM DMA_PIO_$EMAIL_MSG WHERE MESSAGE_ID = '<in1@example.com>'").AsString(),
              kRawMail);
    const std::string args = t->SelectValue(
        "SELECT ARGS FROM TEST$PROCEDURE_CALLS WHERE PROCEDURE_NAME = 'DMA_PIO_$EMAIL_MSG_INS_UPD' ORDER BY INCKEY ROWS 1").AsString();
    EXPECT_NE(args.find("FROM_NAME=Jörg O'Neil\r\n"), std::string::npos) << args;
    EXPECT_NE(args.find("MESSAGE_UIDL=UID1"), std::string::npos) << args;
    EXPECT_EQ(t->SelectValue("SELECT DATA FROM TEST$PROCEDURE_CALLS WHERE PROCEDURE_NAME = "
                             "'VEXA$E_SHIPPING_ITEMS_SET_MSG'").AsString(),
              report);

    // Accounts to receive with their stored UIDLs; the preload table both ways.
    std::vector<std::pair<std::int64_t, std::string>> accounts;
    t->UseQuery(kReceiveAccounts, [&](TIBQuery& q) {
        for (q.First(); !q.Eof(); q.Next())
            accounts.emplace_back(q.FieldByName("INCKEY").AsInt64(), q.FieldByName("UIDL_LIST").AsString());
    });
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0].first, 10);
    EXPECT_TRUE(accounts[0].second == "UID1\r\nUID2" || accounts[0].second == "UID2\r\nUID1") << accounts[0].second;

    auto sp = t->NewStoredProc();
    sp->SetStoredProcName(kPreloadProcedure);
    sp->ParamByName("IN_EMAIL_ACCOUNT_KEY").SetAsInt64(10);
    sp->ExecProc();
    EXPECT_EQ(t->SelectValue("SELECT COUNT(*) FROM DMA_PIO_F_$EMAIL_PRELOAD WHERE DMA_PIO_FOLDERS_ORIGIN = 700").AsInt64(), 2);
    insert("<in3@example.com>", "UID3");
    t->ExecSQL(kPreloadBlock, {10});
    EXPECT_EQ(t->SelectValue("SELECT COUNT(*) FROM DMA_PIO_F_$EMAIL_PRELOAD WHERE DMA_PIO_FOLDERS_ORIGIN = 700").AsInt64(), 3);

    // Mails deleted in the application are expunged on the server.
    EXPECT_TRUE(t->SelectValue(kExpungeUidls, {10}).IsNull());
    t->ExecSQL("UPDATE VEXA_MAND_EMAIL_ACCOUNTS SET EXPUNGE_DELETED_MSGS = 1 WHERE INCKEY = 10");
    t->ExecSQL("UPDATE DMA_PIO_F_$EMAIL_PRELOAD SET STATUS = 1000 WHERE MESSAGE_ID = (SELECT M.INCKEY FROM "
               "DMA_PIO_$EMAIL_MSG M WHERE M.MESSAGE_ID = '<in2@example.com>')");
    EXPECT_EQ(t->SelectValue(kExpungeUidls, {10}).AsString(), "UID2");
    t->Commit();
}

TEST_F(MailServiceStatements, AccountTestsAndTokenReads) {
    TCustomVexaTransaction t(db_.get());
    t.Params() = {"concurrency", "nowait"};
    bool found = false;
    t.UseQuery(kCheckInbox, {10}, [&](TIBQuery& q) {
        found = !q.Fields(0).IsNull();
        EXPECT_EQ(q.FieldByName("INBOX_SERVER").AsString(), "imap.example.com");
    });
    EXPECT_TRUE(found);
    t.UseQuery(kCheckOutbox, {12345}, [&](TIBQuery& q) { found = !q.Fields(0).IsNull(); });
    EXPECT_FALSE(found);  // "Invalid AccountKey!"
    std::string properties;
    t.UseTransaction(
        [&](TCustomVexaTransaction& n) { properties = n.SelectValue(kDomainProperties, {3}).AsString(); },
        [](TCustomVexaTransaction& n, bool&) { n.Params() = {"concurrency", "nowait"}; });
    EXPECT_EQ(properties, "tenant=contoso");
}

// The hash a Message-ID is stored and found by is the engine's HASH of its ISO 8859-1
// text, at any length (hashes stored before keep matching); an ID with a character beyond
// ISO 8859-1 has the hash of its UTF-8 text.
TEST_F(MailServiceStatements, TheMessageIdHashIsTheEnginesHashOfTheIdsText) {
    std::string everyLatin1;  // U+0001 to U+00FF, as UTF-8
    for (int c = 1; c < 0x100; ++c) {
        if (c < 0x80)
            everyLatin1 += static_cast<char>(c);
        else
            everyLatin1 += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    std::string longLatin1;  // over 1,100 characters, some of them two bytes in UTF-8
    while (longLatin1.size() < 1400)
        longLatin1 += "<\xc3\xa9t\xc3\xa9-" + std::to_string(longLatin1.size()) + "@x>";
    const struct {
        std::string id;
        const char* cast;  // what the engine hashes the same
    } cases[] = {
        {kMessageId, "VARCHAR(998) CHARACTER SET ISO8859_1"},
        {"", "VARCHAR(998) CHARACTER SET ISO8859_1"},
        {"<caf\xc3\xa9@example.com>", "VARCHAR(998) CHARACTER SET ISO8859_1"},  // é
        {everyLatin1 + everyLatin1 + everyLatin1, "VARCHAR(998) CHARACTER SET ISO8859_1"},
        {longLatin1, "VARCHAR(8000) CHARACTER SET ISO8859_1"},
        {std::string(40000, 'y') + "\xc3\xbf", "BLOB SUB_TYPE TEXT CHARACTER SET ISO8859_1"},
        {"<\xe2\x82\xac@example.com>", "VARCHAR(998) CHARACTER SET UTF8"},  // €
        {"<\xe9\x82\xae\xe4\xbb\xb6-" + everyLatin1 + "@example.com>",
         "VARCHAR(2000) CHARACTER SET UTF8"},  // CJK
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.substr(0, 40));
        EXPECT_EQ(
            MessageIdHash(c.id),
            readValue(*db_, std::string("SELECT HASH(CAST(? AS ") + c.cast + ")) FROM RDB$DATABASE", {c.id})
                .AsInt64());
    }
    // Bytes that are no UTF-8 are hashed as they are (no ID makes the record fail): raw
    // ISO 8859-1 bytes hash as the same text in UTF-8 does.
    EXPECT_EQ(MessageIdHash("<\xe9t\xe9@x>"), MessageIdHash("<\xc3\xa9t\xc3\xa9@x>"));
    EXPECT_NE(MessageIdHash("<\xe9\xe9@x>"), MessageIdHash("<\xe9t\xe9@x>"));
}

// A worker's cycle fails half-way: nothing of it stays.
TEST_F(MailServiceStatements, AFailedCycleLeavesNoHalfWrittenRows) {
    TCustomVexaTransaction t(db_.get());
    EXPECT_THROW(t.UseTransaction([&](TCustomVexaTransaction& n) {
                     SetShippingItemState(n, test_, 4);
                     n.ExecSQL(kRecordOutcome, {old_, 4, 6, 0, MessageIdHash(kMessageId)});
                     n.ExecSQL(kRecordOutcome, {test_, 4, 6, 0, std::string("no hash")});  // fails
                 }),
                 EIBInterBaseError);
    EXPECT_EQ(readValue(*db_, "SELECT STATUS FROM VEXA$E_SHIPPING_ITEMS WHERE INCKEY = ?", {test_}).AsInt64(), 3);
    EXPECT_EQ(readValue(*db_, "SELECT STATUS FROM VEXA$E_SHIPPING_ITEMS WHERE INCKEY = ?", {old_}).AsInt64(), 2);
    EXPECT_EQ(readValue(*db_, "SELECT COUNT(*) FROM VEXA$E_SHIPPING_MS_STATUS_INFO").AsInt64(), 0);
}

}  // namespace
}  // namespace vexa
