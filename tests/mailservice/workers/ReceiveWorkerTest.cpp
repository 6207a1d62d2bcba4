// The receive worker against a real Dovecot (IMAP) and a database made from db/schema.sql.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "mailservice/workers/ReceiveWorkerThread.h"
#include "tests/mailservice/workers/WorkerTestSupport.h"
#include "tests/support/Dovecot.h"
#include "tests/support/TempDir.h"

namespace vexa {
namespace {

using test::TestDb;

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string fixture(const std::string& name) {
    return test::readFile(std::filesystem::path(VEXA_TEST_SUPPORT_DIR) / "fixtures" / "reports" / name);
}

// A failure report (5.1.1) for the mail with that Message-ID.
std::string failureReport(const std::string& messageId) {
    return replaceAll(fixture("failed-delivery.eml"), "<rechnung-4711.1797066898@vexa-test.de>", messageId);
}

// A success notice (Action: delivered, 2.0.0) for the mail with that Message-ID.
std::string deliveredReport(const std::string& messageId) {
    std::string r = replaceAll(fixture("delayed-delivery.eml"), "<angebot-815@vexa-test.de>", messageId);
    r = replaceAll(r, "Action: delayed", "Action: delivered");
    return replaceAll(r, "Status: 4.4.1", "Status: 2.0.0");
}

class ReceiveWorker : public ::testing::Test {
  protected:
    void SetUp() override {
        db_.emplace(file_.name());
        db_->exec("INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, PARAMETER_SET) VALUES (1, ?)",
                  {std::string("inbox_protocol=IMAP4\r\ninbox_auth_mode=LOGIN\r\n")});
        guid_ = test::registerConnection(file_.name());
        if (getenv("SHOWLOG")) {
            auto settings = MailService_Common_Settings(false);
            settings->SetExtendedLogging(true);
            settings->Save();
        }
    }

    void addAccount(std::int64_t key, const std::string& server, std::int64_t folder = 700) {
        db_->exec("INSERT INTO VEXA_MAND_EMAIL_ACCOUNTS (INCKEY, INBOX_TYP, INBOX_CHECKED, INBOX_SERVER, INBOX_PORT, "
                  "INBOX_USERNAME, INBOX_PASSWORD, INBOX_ENCRYPTION_METH, INBOX_RETRIEVE_MINDATE) VALUES (?, 1, 1, ?, "
                  "?, ?, ?, -1, DATE '2000-01-01')",
                  {key, server, dovecot_->imapPort(), test::Dovecot::user(), test::encoded(test::Dovecot::password())});
        db_->exec("INSERT INTO DMA_PIO_F_EMAIL_ACCOUNTS (DMA_PIO_FOLDERS_INCKEY, EMAIL_ACCOUNT_KEY) VALUES (?, ?)",
                  {folder, key});
    }

    // A sent mail (status 6) whose Message-ID hash is that of the text.
    std::int64_t sentItem(const std::string& messageId) {
        const auto item = test::queueMail(*db_, 10, test::mailText("sent"), 6);
        db_->exec("UPDATE VEXA$E_SHIPPING_ITEMS SET MSG_ID_HASH = HASH(CAST(? AS VARCHAR(998) CHARACTER SET "
                  "ISO8859_1)) WHERE INCKEY = ?",
                  {messageId, item});
        return item;
    }

    void runCycle() {
        db_->close();
        auto worker = std::make_shared<TVEXA_MailService_Receive_WorkerThread>(&service_, guid_);
        worker->RunCycle();
        if (getenv("SHOWLOG")) std::cerr << sandbox_.eventLog();
        db_.emplace(file_.name());
    }

    std::int64_t count(const std::string& sql, const SqlArgs& args = {}) { return db_->value(sql, args).AsInt64(); }

    // Started first: outside the sandbox's environment (its login processes run as
    // another user) and before the database is opened (no child inherits its lock).
    std::optional<test::Dovecot> dovecot_{std::in_place};
    test::Sandbox sandbox_;
    test::TestService service_;
    test::FirebirdTestDatabase file_;
    std::optional<TestDb> db_;
    TGUID guid_{};
};

TEST_F(ReceiveWorker, StoresNewMailOnceOverTwoCyclesAndGoesOnAfterAFailedInsert) {
    addAccount(10, "  127.0.0.1 ");  // blanks around the server are trimmed
    dovecot_->deliver(test::mailText("first", "to@example.org", "Message-ID: <first@example.org>\r\n"));
    // A subject longer than its column makes the procedure fail for this mail alone.
    dovecot_->deliver(test::mailText(std::string(5000, 'x'), "to@example.org", "Message-ID: <broken@example.org>\r\n"));
    dovecot_->deliver(test::mailText("third", "to@example.org", "Message-ID: <third@example.org>\r\n"));

    runCycle();
    EXPECT_EQ(count("SELECT COUNT(*) FROM DMA_PIO_$EMAIL_MSG"), 2);
    EXPECT_EQ(test::logLines(sandbox_, {"Procedure DMA_PIO_$EMAIL_MSG_INS_UPD Failed"}).size(), 1u);
    // The preload table follows, through the database's procedure: once per mail, the
    // failed one included (the statements are prepared once and run for every mail).
    EXPECT_EQ(count("SELECT COUNT(*) FROM DMA_PIO_F_$EMAIL_PRELOAD WHERE DMA_PIO_FOLDERS_ORIGIN = 700"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM TEST$PROCEDURE_CALLS WHERE PROCEDURE_NAME = 'DMA_PIO_F_$EMAIL_PRELOAD_UPD'"),
              3);

    // The second cycle skips the stored UIDLs: only the mail that failed comes again.
    runCycle();
    EXPECT_EQ(count("SELECT COUNT(*) FROM DMA_PIO_$EMAIL_MSG"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM TEST$PROCEDURE_CALLS WHERE PROCEDURE_NAME = 'DMA_PIO_$EMAIL_MSG_INS_UPD'"),
              2);
    EXPECT_EQ(test::logLines(sandbox_, {"Procedure DMA_PIO_$EMAIL_MSG_INS_UPD Failed"}).size(), 2u);
}

TEST_F(ReceiveWorker, WithoutThePreloadProcedureItsStatementFillsThePreloadTable) {
    db_->close();
    test::runIsql(file_.name(), test::readFile(std::filesystem::path(VEXA_SOURCE_DIR) / "db" /
                                               "without-preload-procedure.sql"));
    db_.emplace(file_.name());
    addAccount(10, "127.0.0.1");
    dovecot_->deliver(test::mailText("one", "to@example.org", "Message-ID: <one@example.org>\r\n"));
    dovecot_->deliver(test::mailText("two", "to@example.org", "Message-ID: <two@example.org>\r\n"));
    runCycle();
    EXPECT_EQ(count("SELECT COUNT(*) FROM DMA_PIO_$EMAIL_MSG"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DMA_PIO_F_$EMAIL_PRELOAD WHERE DMA_PIO_FOLDERS_ORIGIN = 700"), 2);
}

TEST_F(ReceiveWorker, ReportsAreLinkedToTheMailTheyNameOnceAndOnlyFailuresMarkIt) {
    addAccount(10, "127.0.0.1");
    const auto plain = sentItem("<a1@vexa.example>");
    const auto olderTwin = sentItem("<dup@vexa.example>");
    const auto newerTwin = sentItem("<dup@vexa.example>");
    const auto quoted = sentItem("<o'brien@vexa.example>");
    const std::string crafted = "<x'); DELETE FROM VEXA$E_SHIPPING_ITEMS; --@vexa.example>";
    const auto craftedItem = sentItem(crafted);
    const auto delivered = sentItem("<ok@vexa.example>");
    const auto delayed = sentItem("<slow@vexa.example>");

    for (const auto& id : {std::string("<a1@vexa.example>"), std::string("<dup@vexa.example>"),
                           std::string("<o'brien@vexa.example>"), crafted, std::string("<unknown@vexa.example>")})
        dovecot_->deliver(failureReport(id));
    dovecot_->deliver(deliveredReport("<ok@vexa.example>"));
    dovecot_->deliver(
        replaceAll(fixture("delayed-delivery.eml"), "<angebot-815@vexa-test.de>", "<slow@vexa.example>"));

    // Reports come back every cycle (they are never stored as mail): two cycles.
    runCycle();
    runCycle();

    auto status = [&](std::int64_t item) {
        return count("SELECT STATUS FROM VEXA$E_SHIPPING_ITEMS WHERE INCKEY = ?", {item});
    };
    EXPECT_EQ(status(plain), 14);
    EXPECT_EQ(db_->value("SELECT REJECT_STATUS_CODE FROM VEXA$E_SHIPPING_ITEMS WHERE INCKEY = ?", {plain}).AsString(),
              "5.1.1");
    EXPECT_EQ(status(newerTwin), 14);  // the newest of two items with one hash
    EXPECT_EQ(status(olderTwin), 6);
    EXPECT_EQ(status(quoted), 14);
    EXPECT_EQ(status(craftedItem), 14);
    EXPECT_EQ(status(delivered), 6);  // linked, not failed
    EXPECT_EQ(status(delayed), 6);
    EXPECT_EQ(count("SELECT COUNT(*) FROM VEXA$E_SHIPPING_ITEMS"), 7);

    // Each report is stored for its mail exactly once over both cycles; none as a mail.
    auto stored = [&](std::int64_t item) {
        return count("SELECT COUNT(*) FROM TEST$PROCEDURE_CALLS WHERE PROCEDURE_NAME = "
                     "'VEXA$E_SHIPPING_ITEMS_SET_MSG' AND ARGS STARTING WITH ?",
                     {"SHIPPING_ITEMS_KEY=" + std::to_string(item) + "\r\n"});
    };
    for (const auto item : {plain, newerTwin, quoted, craftedItem, delivered, delayed}) EXPECT_EQ(stored(item), 1) << item;
    EXPECT_EQ(stored(olderTwin), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DMA_PIO_$EMAIL_MSG"), 0);
}

// A stop ends the wait for a row another attachment holds: the cycle ends within seconds,
// not after the 30 s the wait may last, and the report that names the locked mail is left
// for the next cycle, which links it.
TEST_F(ReceiveWorker, AStopEndsTheWaitForALockedRow) {
    addAccount(10, "127.0.0.1");
    const auto item = sentItem("<locked@vexa.example>");
    dovecot_->deliver(failureReport("<locked@vexa.example>"));
    db_->close();
    TIBDatabase lockDb;
    lockDb.SetServerType("VEXAServer");
    lockDb.SetDatabaseName(file_.name());
    lockDb.Open();
    auto lock = TDatabaseHelper::NewTransaction(lockDb, true);
    lock->ExecSQL("UPDATE VEXA$E_SHIPPING_ITEMS SET DBDATE = DBDATE WHERE INCKEY = ?", {item});

    auto worker = std::make_shared<TVEXA_MailService_Receive_WorkerThread>(&service_, guid_);
    std::thread cycle([&] { worker->RunCycle(); });
    const bool waiting = test::waitUntil([&] {
        auto t = TDatabaseHelper::NewTransaction(lockDb, true);
        const auto n = t->SelectValue("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$SQL_TEXT "
                                      "CONTAINING 'REPORT_DIGEST' AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION")
                           .AsInt64();
        t->Commit();
        return n > 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto stopAt = std::chrono::steady_clock::now();
    worker->Terminate();
    cycle.join();
    const auto took = std::chrono::steady_clock::now() - stopAt;
    lock->Rollback();
    lockDb.Close();
    db_.emplace(file_.name());

    ASSERT_TRUE(waiting) << sandbox_.eventLog();
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(count("SELECT STATUS FROM VEXA$E_SHIPPING_ITEMS WHERE INCKEY = ?", {item}), 6);
    runCycle();
    EXPECT_EQ(count("SELECT STATUS FROM VEXA$E_SHIPPING_ITEMS WHERE INCKEY = ?", {item}), 14);
}

TEST_F(ReceiveWorker, ExpungeDeletesTheMarkedMailsOnTheServer) {
    addAccount(10, "127.0.0.1");
    dovecot_->deliver(test::mailText("keep", "to@example.org", "Message-ID: <keep@example.org>\r\n"));
    dovecot_->deliver(test::mailText("drop", "to@example.org", "Message-ID: <drop@example.org>\r\n"));
    runCycle();
    ASSERT_EQ(count("SELECT COUNT(*) FROM DMA_PIO_$EMAIL_MSG"), 2);
    // The application deletes one mail; the account expunges deleted mails.
    db_->exec("UPDATE DMA_PIO_F_$EMAIL_PRELOAD SET STATUS = 1000 WHERE MESSAGE_ID = (SELECT INCKEY FROM "
              "DMA_PIO_$EMAIL_MSG WHERE MESSAGE_ID = '<drop@example.org>')");
    db_->exec("UPDATE VEXA_MAND_EMAIL_ACCOUNTS SET EXPUNGE_DELETED_MSGS = 1 WHERE INCKEY = 10");
    runCycle();
    EXPECT_TRUE(test::waitUntil([&] { return dovecot_->messageCount() == 1; }, std::chrono::seconds(5)));
}

TEST_F(ReceiveWorker, AFailingAccountDoesNotStarveTheNextOne) {
    addAccount(10, "", 700);           // no server
    addAccount(11, "127.0.0.1", 701);  // served in the same cycle
    dovecot_->deliver(test::mailText("for eleven", "to@example.org", "Message-ID: <eleven@example.org>\r\n"));
    runCycle();
    EXPECT_EQ(count("SELECT COUNT(*) FROM DMA_PIO_$EMAIL_MSG WHERE EMAIL_ACCOUNT_KEY = 11"), 1);
    EXPECT_EQ(test::logLines(sandbox_, {"Exception raised while receiving mail",
                                        "Error: Empty or invalid value for the Server parameter!"})
                  .size(),
              1u);
}

}  // namespace
}  // namespace vexa
