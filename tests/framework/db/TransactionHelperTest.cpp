#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <thread>

#include "framework/db/DatasetHelper.h"
#include "framework/db/DatabaseHelper.h"
#include "framework/db/TransactionHelper.h"
#include "tests/framework/db/DbTestUtil.h"

namespace vexa {
namespace {

using test::FirebirdTestDatabase;
using test::makeDatabase;
using test::readValue;
using Clock = std::chrono::steady_clock;

long long ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// What one failing attempt to open the database takes now (no pause, nothing raised):
// the part of a retried open that a loaded machine stretches.
long long oneAttemptMs(TIBDatabase& aDatabase) {
    const auto start = Clock::now();
    TDatabaseHelper::Connect(aDatabase, 0, 5000, true);
    return ms(Clock::now() - start);
}

class TransactionHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two folder items to work on.
        db_ = makeDatabase(file_.name());
        auto t = TDatabaseHelper::NewTransaction(*db_, true);
        t->ExecSQL("INSERT INTO DMA_PIO_FOLDER_ITEMS (INCKEY, STATUS) VALUES (?, ?)", {1, 0});
        t->ExecSQL("INSERT INTO DMA_PIO_FOLDER_ITEMS (INCKEY, STATUS) VALUES (?, ?)", {2, 0});
        t->Commit();
    }
    long long count(const std::string& where = "1 = 1") {
        return readValue(*db_, "SELECT COUNT(*) FROM DMA_PIO_FOLDER_ITEMS WHERE " + where).AsInt64();
    }
    FirebirdTestDatabase file_;
    std::unique_ptr<TIBDatabase> db_;
};

TEST_F(TransactionHelperTest, NewTransactionStartsWithoutAutomaticStart) {
    auto t = TDatabaseHelper::NewTransaction(*db_, false);
    EXPECT_FALSE(t->Active());
    EXPECT_FALSE(t->AutoStart());
    EXPECT_EQ(t->DefaultDatabase(), db_.get());
    auto sub = t->NewTransaction(true);
    EXPECT_TRUE(sub->Active());
    EXPECT_FALSE(sub->AutoStart());
    EXPECT_EQ(sub->DefaultDatabase(), db_.get());
    sub->Rollback();
}

TEST(DatabaseHelperConnect, RetriesAsToldAndReportsTheClientsError) {
    test::TempDir dir("vexa-noconn");
    auto db = makeDatabase((dir.path() / "missing.fdb").string(), false);

    const long long attemptBefore = oneAttemptMs(*db);
    auto start = Clock::now();
    EXPECT_FALSE(TDatabaseHelper::Connect(*db, 3, 150, false));  // 3 attempts, 2 pauses, no error
    const auto elapsed = ms(Clock::now() - start);
    const long long attempt = std::max(attemptBefore, oneAttemptMs(*db));
    EXPECT_GE(elapsed, 300);
    // A pause of the next call's 5 s, or attempts without end, would show.
    EXPECT_LT(elapsed, 1500 + 3 * attempt) << "one attempt " << attempt << " ms";

    try {
        TDatabaseHelper::Connect(*db, 0, 5000, false);  // one attempt, raised, no pause
        FAIL();
    } catch (const EIBInterBaseError& e) {
        EXPECT_NE(e.message().find("missing.fdb"), std::string::npos) << e.message();
    }
    // One attempt and no pause of 5 s after it.
    start = Clock::now();
    EXPECT_FALSE(TDatabaseHelper::Connect(*db, 0, 5000, true));
    EXPECT_LT(ms(Clock::now() - start), 4000);

    FirebirdTestDatabase real;
    auto good = makeDatabase(real.name(), false);
    EXPECT_TRUE(TDatabaseHelper::Connect(*good, 5, 2000, false));
    EXPECT_TRUE(TDatabaseHelper::Connect(*good, 0, 0, false));  // connected: no attempt
}

TEST_F(TransactionHelperTest, UseQueryOnADisconnectedDatabaseCommitsAndDisconnects) {
    db_->SetConnected(false);
    auto t = TDatabaseHelper::NewTransaction(*db_, false);
    t->UseQuery("UPDATE DMA_PIO_FOLDER_ITEMS SET STATUS = ? WHERE INCKEY = ?", {6, 1});
    EXPECT_FALSE(db_->Connected());
    EXPECT_FALSE(t->Active());
    db_->SetConnected(true);
    EXPECT_EQ(count("STATUS = 6"), 1);

    // An error after the update: rolled back, disconnected, the error passes on.
    db_->SetConnected(false);
    EXPECT_THROW(t->UseQuery("UPDATE DMA_PIO_FOLDER_ITEMS SET STATUS = 9", SqlArgs{},
                             [](TIBQuery&) { throw Exception("after open failed"); }),
                 Exception);
    EXPECT_FALSE(db_->Connected());
    db_->SetConnected(true);
    EXPECT_EQ(count("STATUS = 9"), 0);
}

TEST_F(TransactionHelperTest, UseQueryOnAConnectedDatabaseLeavesTheTransactionToTheCaller) {
    auto t = TDatabaseHelper::NewTransaction(*db_, false);
    std::vector<std::int64_t> keys;
    bool beforeRan = false;
    t->UseQuery(
        "SELECT INCKEY FROM DMA_PIO_FOLDER_ITEMS WHERE INCKEY >= :K ORDER BY INCKEY",
        [&](TIBQuery& q) {
            beforeRan = true;
            q.ParamByName("K").SetAsInt64(1);
        },
        [&](TIBQuery& q) {
            for (q.First(); !q.Eof(); q.Next()) keys.push_back(q.Fields(0).AsInt64());
        });
    EXPECT_TRUE(beforeRan);
    EXPECT_EQ(keys, (std::vector<std::int64_t>{1, 2}));
    EXPECT_TRUE(t->Active());
    t->UseQuery("UPDATE DMA_PIO_FOLDER_ITEMS SET STATUS = 5", SqlArgs{});
    EXPECT_TRUE(db_->Connected());
    EXPECT_TRUE(t->Active());
    t->Rollback();
    EXPECT_EQ(count("STATUS = 5"), 0);

    // The procedure-only forms start the transaction and hand over an object without text.
    auto u = TDatabaseHelper::NewTransaction(*db_, false);
    u->UseQuery([](TIBQuery& q) {
        EXPECT_EQ(q.SQL(), "");
        q.SetSQL("UPDATE DMA_PIO_FOLDER_ITEMS SET STATUS = 4 WHERE INCKEY = 2");
        q.Open();
    });
    EXPECT_TRUE(u->Active());
    u->UseSQL([](TIBSQL& s) {
        s.SetSQL("UPDATE DMA_PIO_FOLDER_ITEMS SET STATUS = 4 WHERE INCKEY = 1");
        s.ExecQuery();
        EXPECT_EQ(s.RowsAffected(), 1);
    });
    u->Commit();
    EXPECT_EQ(count("STATUS = 4"), 2);
}

TEST(TransactionHelperNoConnection, UseQueryRaisesKeineVerbindungAfterFiveAttempts) {
    test::TempDir dir("vexa-noconn");
    auto db = makeDatabase((dir.path() / "missing.fdb").string(), false);
    TCustomVexaTransaction t(db.get());
    bool called = false;
    const long long attemptBefore = oneAttemptMs(*db);
    const auto start = Clock::now();
    try {
        t.UseQuery("SELECT 1 FROM RDB$DATABASE", [&](TIBQuery&) { called = true; });
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), "Keine Verbindung.");
    }
    // Five attempts with a pause between two of them, none after the last: a fifth pause
    // would add 2 s to what the attempts take now (timed right before and after).
    const auto elapsed = ms(Clock::now() - start);
    const long long attempt = std::max(attemptBefore, oneAttemptMs(*db));
    EXPECT_GE(elapsed, 4 * 2000);
    EXPECT_LT(elapsed, 4 * 2000 + 5 * attempt + 1500) << "one attempt " << attempt << " ms";
    EXPECT_FALSE(called);
}

TEST(TransactionHelperNoConnection, DBHasProcedureAnswersFalseAfterFiveAttempts) {
    test::TempDir dir("vexa-noconn");
    auto db = makeDatabase((dir.path() / "missing.fdb").string(), false);
    TCustomVexaTransaction t(db.get());
    const auto start = Clock::now();
    EXPECT_FALSE(t.DBHasProcedure("DOCUMENT_GETDATA"));
    EXPECT_GE(ms(Clock::now() - start), 4 * 2000);
}

TEST_F(TransactionHelperTest, UseTransactionCommitsSuccessAndRollsBackErrors) {
    TCustomVexaTransaction t(db_.get());
    std::vector<std::string> seen;
    t.UseTransaction(
        [&](TCustomVexaTransaction& n) {
            EXPECT_TRUE(n.Active());
            seen.push_back("proc");
            n.ExecSQL("UPDATE DMA_PIO_FOLDER_ITEMS SET STATUS = 1 WHERE INCKEY = 1");
        },
        [&](TCustomVexaTransaction& n, bool&) {
            n.Params() = {"concurrency", "nowait"};
            seen.push_back("before");
        },
        [&](TCustomVexaTransaction&) { seen.push_back("after"); });
    EXPECT_EQ(seen, (std::vector<std::string>{"before", "proc", "after"}));
    EXPECT_EQ(count("STATUS = 1"), 1);
    EXPECT_FALSE(t.Active());

    // The main procedure fails half-way: nothing of it stays, after still runs.
    seen.clear();
    EXPECT_THROW(t.UseTransaction(
                     [&](TCustomVexaTransaction& n) {
                         n.ExecSQL("UPDATE DMA_PIO_FOLDER_ITEMS SET STATUS = 2 WHERE INCKEY = 2");
                         n.ExecSQL("INSERT INTO DMA_PIO_FOLDER_ITEMS (INCKEY) VALUES (1)");  // duplicate key
                     },
                     {}, [&](TCustomVexaTransaction&) { seen.push_back("after"); }),
                 EIBInterBaseError);
    EXPECT_EQ(seen, (std::vector<std::string>{"after"}));
    EXPECT_EQ(count("STATUS = 2"), 0);

    // A vetoed start: the procedure gets a transaction that is not active.
    bool active = true, afterRan = false;
    t.UseTransaction([&](TCustomVexaTransaction& n) { active = n.Active(); },
                     [](TCustomVexaTransaction&, bool& start) { start = false; },
                     [&](TCustomVexaTransaction&) { afterRan = true; });
    EXPECT_FALSE(active);
    EXPECT_TRUE(afterRan);

    // An after procedure that fails is an error as well: the work of the main one goes.
    EXPECT_THROW(t.UseTransaction(
                     [](TCustomVexaTransaction& n) {
                         n.ExecSQL("UPDATE DMA_PIO_FOLDER_ITEMS SET STATUS = 3 WHERE INCKEY = 2");
                     },
                     {}, [](TCustomVexaTransaction&) { throw Exception("after failed"); }),
                 Exception);
    EXPECT_EQ(count("STATUS = 3"), 0);
}

TEST_F(TransactionHelperTest, SelectValueReadsInsertsAndChecks) {
    TCustomVexaTransaction t(db_.get());
    // An INSERT with RETURNING, lower case and preceded by blanks, runs as a statement.
    const DbVariant key = t.SelectValue(
        "  \r\n insert into VEXA$E_SHIPPING_MS_STATUS_INFO (STATUS_INFO_DOCUMENTS_KEY) values (?) returning INCKEY", {0});
    EXPECT_GT(key.AsInt64(), 0);
    EXPECT_FALSE(t.Active());  // started and committed
    EXPECT_EQ(readValue(*db_, "SELECT COUNT(*) FROM VEXA$E_SHIPPING_MS_STATUS_INFO").AsInt64(), 1);

    EXPECT_TRUE(t.SelectValue("SELECT INCKEY FROM DMA_PIO_FOLDER_ITEMS WHERE INCKEY = ?", {99}).IsNull());
    EXPECT_EQ(t.SelectValue("SELECT STATUS FROM DMA_PIO_FOLDER_ITEMS WHERE INCKEY = ?", {1}, true).AsInt64(), 0);

    struct Case {
        std::string sql, message;
    };
    const Case cases[] = {
        {"SELECT INCKEY FROM DMA_PIO_FOLDER_ITEMS WHERE INCKEY = 99", "Es wurde kein Satz gefunden."},
        {"SELECT INCKEY FROM DMA_PIO_FOLDER_ITEMS", "Es wurden 2 Sätze gefunden."},
        {"SELECT INCKEY, STATUS FROM DMA_PIO_FOLDER_ITEMS WHERE INCKEY = 1",
         "Es wurde ein Feld wurde erwartet, aber n 2 Felder wurden gefunden."},
    };
    for (const auto& c : cases) {
        try {
            t.SelectValue(c.sql, {}, true);
            ADD_FAILURE() << c.sql;
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        EXPECT_FALSE(t.Active());
    }
    // Thousands separators of the German settings.
    auto many = TDatabaseHelper::NewTransaction(*db_, true);
    many->ExecSQL("EXECUTE BLOCK AS DECLARE I INT = 3; BEGIN WHILE (I <= 1200) DO BEGIN "
                  "INSERT INTO DMA_PIO_FOLDER_ITEMS (INCKEY, STATUS) VALUES (:I, 0); I = I + 1; END END");
    many->Commit();
    try {
        t.SelectValue("SELECT INCKEY FROM DMA_PIO_FOLDER_ITEMS", {}, true);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), "Es wurden 1.200 Sätze gefunden.");
    }

    // On an active transaction it stays active.
    t.StartTransaction();
    EXPECT_EQ(t.SelectValue("SELECT COUNT(*) FROM DMA_PIO_FOLDER_ITEMS").AsInt64(), 1200);
    EXPECT_TRUE(t.Active());
    t.Rollback();
}

TEST_F(TransactionHelperTest, SelectValueRollsBackWhatItStartedAfterAnError) {
    TCustomVexaTransaction t(db_.get());
    // An INSERT without RETURNING fails on reading its result: no row may stay.
    EXPECT_THROW(t.SelectValue("INSERT INTO DMA_PIO_FOLDER_ITEMS (INCKEY, STATUS) VALUES (?, 0)", {50}), EIBClientError);
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(count("INCKEY = 50"), 0);
    EXPECT_THROW(t.SelectValue("SELECT NOPE FROM DMA_PIO_FOLDER_ITEMS"), EIBInterBaseError);
    EXPECT_FALSE(t.Active());
}

TEST_F(TransactionHelperTest, DBHasProcedureBindsTheName) {
    db_->SetConnected(false);
    TCustomVexaTransaction t(db_.get());
    EXPECT_TRUE(t.DBHasProcedure("DMA_PIO_F_$EMAIL_PRELOAD_UPD"));
    EXPECT_FALSE(db_->Connected());  // set back as it was
    EXPECT_FALSE(t.DBHasProcedure("dma_pio_f_$email_preload_upd"));  // no case folding
    EXPECT_FALSE(t.DBHasProcedure("X' OR '1' = '1"));
    db_->SetConnected(true);
    EXPECT_TRUE(t.DBHasProcedure("DOCUMENT_GETDATA"));
    EXPECT_TRUE(db_->Connected());
}

TEST_F(TransactionHelperTest, ExecSQLAndFactoriesWorkInTheActiveTransaction) {
    auto t = TDatabaseHelper::NewTransaction(*db_, true);
    EXPECT_EQ(t->ExecSQL("UPDATE DMA_PIO_FOLDER_ITEMS SET STATUS = ?", {3}), 2);
    auto ds = t->OpenDataSet("SELECT INCKEY FROM DMA_PIO_FOLDER_ITEMS WHERE STATUS = ?", {3});
    EXPECT_EQ(ds->BufferChunks(), 100);
    ds->FetchAll();
    EXPECT_EQ(ds->RecordCount(), 2);
    // A failed open frees the dataset and passes the error on.
    EXPECT_THROW(t->OpenDataSet("SELECT FROM"), EIBInterBaseError);
    auto q = t->NewQuery("SELECT 1 FROM RDB$DATABASE");
    EXPECT_EQ(q->BufferChunks(), 100);
    EXPECT_EQ(q->Transaction(), t.get());
    auto sp = t->NewStoredProc();
    EXPECT_EQ(sp->Database(), db_.get());
    t->Commit();
    EXPECT_EQ(count("STATUS = 3"), 2);
}

// Workers: each thread with a connection and transactions of its own on one file.
TEST_F(TransactionHelperTest, ThreadsWithOwnConnectionsWorkOnOneDatabase) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int w = 0; w < 4; ++w)
        threads.emplace_back([&, w] {
            try {
                auto db = makeDatabase(file_.name());
                auto t = TDatabaseHelper::NewTransaction(*db, false);
                for (int i = 0; i < 20; ++i)
                    t->UseTransaction([&](TCustomVexaTransaction& n) {
                        n.ExecSQL("INSERT INTO DMA_PIO_FOLDER_ITEMS (INCKEY, STATUS) VALUES (?, ?)",
                                  {1000 + w * 100 + i, w});
                    }, {}, {});
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                ++failures;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(count("INCKEY >= 1000"), 80);
}

class PlainDataSet : public TDataSet {
public:
    void Open() override {
        ++opens;
        wasDisabled = ControlsDisabled();
        active = true;
    }
    void Close() override { active = false; }
    bool Active() const override { return active; }
    int opens = 0;
    bool active = false;
    bool wasDisabled = false;
};

TEST_F(TransactionHelperTest, ReopenDataSetFetchesAllOnlyForDatabaseDatasets) {
    auto t = TDatabaseHelper::NewTransaction(*db_, true);
    auto ds = t->OpenDataSet("SELECT INCKEY FROM DMA_PIO_FOLDER_ITEMS WHERE INCKEY >= :K ORDER BY INCKEY", {1});
    EXPECT_EQ(ds->RecordCount(), 1);  // fetched as read
    std::vector<std::string> order;
    ReopenDataSet(
        *ds, true,
        [&](TDataSet& d) {
            EXPECT_TRUE(d.ControlsDisabled());
            EXPECT_FALSE(d.Active());
            static_cast<TIBDataSet&>(d).ParamByName("K").SetAsInt64(2);
            order.push_back("before");
        },
        [&](TDataSet&) { order.push_back("after"); });
    EXPECT_EQ(order, (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(ds->RecordCount(), 1);
    EXPECT_EQ(ds->Fields(0).AsInt64(), 2);
    EXPECT_FALSE(ds->ControlsDisabled());
    ReopenDataSet(*ds, true, [](TDataSet& d) { static_cast<TIBDataSet&>(d).ParamByName("K").SetAsInt64(0); });
    EXPECT_EQ(ds->RecordCount(), 2);

    PlainDataSet plain;
    ReopenDataSet(plain, true);
    EXPECT_EQ(plain.opens, 1);
    EXPECT_TRUE(plain.wasDisabled);
    EXPECT_FALSE(plain.ControlsDisabled());
}

}  // namespace
}  // namespace vexa
