#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <signal.h>
#include <unistd.h>
#include <fstream>
#include <thread>

#include <asio/ip/tcp.hpp>

#include "framework/db/DbVariant.h"
#include "framework/db/IBDataSet.h"
#include "framework/db/IBParams.h"
#include "framework/db/IBSQL.h"
#include "framework/db/IBStoredProc.h"
#include "tests/framework/db/DbTestUtil.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/WaitUntil.h"

namespace vexa {
namespace {

using test::FirebirdTestDatabase;
using test::makeDatabase;
using test::readValue;

TEST(ParseSQLParams, ReplacesParametersOutsideQuotesCommentsAndBlockBodies) {
    struct Case {
        std::string sql, text;
        std::vector<std::string> names;
        std::vector<int> markers;
    };
    const Case cases[] = {
        {"SELECT :A, :b, :A FROM T", "SELECT ?, ?, ? FROM T", {"A", "B"}, {0, 1, 0}},
        {"SELECT ? , :X, ?", "SELECT ? , ?, ?", {"", "X", ""}, {0, 1, 2}},
        {"SELECT ':A', \"x:B\" FROM T -- :C\n WHERE /* :D */ X = :E", "SELECT ':A', \"x:B\" FROM T -- :C\n WHERE /* :D */ X = ?", {"E"}, {0}},
        {"SELECT 'it''s :A' FROM T WHERE Y = :B", "SELECT 'it''s :A' FROM T WHERE Y = ?", {"B"}, {0}},
        {"EXECUTE BLOCK (K BIGINT = :K, S VARCHAR(10) = ?) RETURNS (R BIGINT) AS BEGIN R = :K; SUSPEND; END",
         "EXECUTE BLOCK (K BIGINT = ?, S VARCHAR(10) = ?) RETURNS (R BIGINT) AS BEGIN R = :K; SUSPEND; END", {"K", ""}, {0, 1}},
        {"EXECUTE BLOCK AS DECLARE VARIABLE X INT; BEGIN SELECT 1 FROM RDB$DATABASE INTO :X; END",
         "EXECUTE BLOCK AS DECLARE VARIABLE X INT; BEGIN SELECT 1 FROM RDB$DATABASE INTO :X; END", {}, {}},
        {"CREATE PROCEDURE P AS DECLARE X INT; BEGIN X = :X; END", "CREATE PROCEDURE P AS DECLARE X INT; BEGIN X = :X; END", {}, {}},
        {"SELECT CAST(:T AS TIMESTAMP), '12:30' FROM RDB$DATABASE", "SELECT CAST(? AS TIMESTAMP), '12:30' FROM RDB$DATABASE", {"T"}, {0}},
    };
    for (const auto& c : cases) {
        const ParsedSQL p = ParseSQLParams(c.sql);
        EXPECT_EQ(p.text, c.text) << c.sql;
        EXPECT_EQ(p.names, c.names) << c.sql;
        EXPECT_EQ(p.markerParams, c.markers) << c.sql;
    }
}

// The embedded engine holds the file exclusively while connected, so isql-fb runs
// before the first use of db().
class IBDatabaseTest : public ::testing::Test {
protected:
    TIBDatabase& db() {
        if (!db_) db_ = makeDatabase(file_.name());
        return *db_;
    }
    FirebirdTestDatabase file_;
    std::unique_ptr<TIBDatabase> db_;
};

TEST_F(IBDatabaseTest, ValuesRoundTripThroughParametersAndBlobs) {
    file_.isql(
        "CREATE TABLE T (ID INTEGER, S VARCHAR(50), N NUMERIC(18,4), D DOUBLE PRECISION, TS TIMESTAMP, DT DATE, "
        "B BOOLEAN, TXT BLOB SUB_TYPE TEXT, BIN BLOB SUB_TYPE 0, C CHAR(5));");
    std::string bytes("\0\x01\xff\r\n\x80 raw", 10);
    bytes += std::string(100000, 'x');  // several segments
    const std::string text = "Grüße – ä€ " + std::string(40000, 'y');
    const DbDateTime when = EncodeDateTime(2026, 12, 11, 17, 45, 30);
    TIBTransaction t(&db());
    TIBSQL ins(&db(), &t);
    ins.SetSQL("INSERT INTO T (ID, S, N, D, TS, DT, B, TXT, BIN, C) VALUES (:ID, :S, :N, :D, :TS, :TS, :B, :TXT, :BIN, :C)");
    ins.ParamByName("ID").SetAsInteger(1);
    ins.ParamByName("S").SetAsString("Müller's");
    ins.ParamByName("N").SetAsFloat(12.3456);
    ins.ParamByName("D").SetAsFloat(-0.5);
    ins.ParamByName("TS").SetAsDateTime(when);
    ins.ParamByName("B").SetAsBoolean(true);
    ins.ParamByName("TXT").SetAsString(text);
    ins.ParamByName("BIN").SetAsBytes(bytes);
    ins.ParamByName("C").SetAsString("ab");
    ins.ExecQuery();
    EXPECT_EQ(ins.RowsAffected(), 1);
    t.Commit();

    TIBTransaction r(&db());
    TIBQuery q(&db(), &r);
    q.SetSQL("SELECT ID, S, N, D, TS, DT, B, TXT, BIN, C FROM T WHERE ID = :ID");
    q.ParamByName("ID").SetAsInt64(1);
    q.Open();
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.FieldByName("s").AsString(), "Müller's");
    EXPECT_DOUBLE_EQ(q.FieldByName("N").AsFloat(), 12.3456);
    EXPECT_DOUBLE_EQ(q.FieldByName("D").AsFloat(), -0.5);
    EXPECT_NEAR(q.FieldByName("TS").AsDateTime().value, when.value, 1e-9);
    EXPECT_DOUBLE_EQ(q.FieldByName("DT").AsDateTime().value, EncodeDateTime(2026, 12, 11).value);
    EXPECT_TRUE(q.FieldByName("B").AsBoolean());
    EXPECT_EQ(q.FieldByName("TXT").AsString(), text);
    EXPECT_EQ(q.FieldByName("TXT").Value().kind(), DbVariant::Kind::String);
    EXPECT_EQ(q.FieldByName("BIN").AsBytes(), bytes);
    EXPECT_EQ(q.FieldByName("BIN").Value().kind(), DbVariant::Kind::Bytes);
    EXPECT_EQ(q.FieldByName("C").AsString(), "ab");
    q.Next();
    EXPECT_TRUE(q.Eof());
    EXPECT_THROW(q.FieldByName("NOPE"), EIBClientError);
}

TEST_F(IBDatabaseTest, NullReadsAsThePlatformGaveIt) {
    TIBTransaction t(&db());
    TIBDataSet ds(&db(), &t);
    ds.SetSelectSQL("SELECT CAST(NULL AS INTEGER) I, CAST(NULL AS VARCHAR(5)) S, CAST(NULL AS BLOB SUB_TYPE 0) B, "
                    "CAST(NULL AS BOOLEAN) F FROM RDB$DATABASE");
    ds.Open();
    for (int i = 0; i < ds.FieldCount(); ++i) {
        EXPECT_TRUE(ds.Fields(i).IsNull());
        EXPECT_EQ(ds.Fields(i).AsInteger(), 0);
        EXPECT_EQ(ds.Fields(i).AsString(), "");
        EXPECT_FALSE(ds.Fields(i).AsBoolean());
    }
    EXPECT_THROW(ds.Fields(3).Value().AsBoolean(), EVariantTypeCastError);
    // A null parameter goes in as NULL.
    EXPECT_TRUE(readValue(db(), "SELECT CAST(? AS INTEGER) FROM RDB$DATABASE", {DbVariant()}).IsNull());
}

TEST_F(IBDatabaseTest, ReturningValuesRowsAffectedAndProcedureOutputs) {
    TIBTransaction t(&db());
    TIBSQL s(&db(), &t);
    s.SetSQL("INSERT INTO DOCUMENTS (TYP, BLOBDATA) VALUES (98, :B) RETURNING INCKEY, TYP");
    s.ParamByName("B").SetAsBytes("abc");
    s.ExecQuery();
    EXPECT_GT(s.Fields(0).AsInt64(), 0);
    EXPECT_EQ(s.FieldByName("TYP").AsInteger(), 98);
    const auto key = s.Fields(0).AsInt64();
    s.SetSQL("UPDATE DOCUMENTS SET TYP = 5 WHERE INCKEY <= ?");
    s.Params()[0].SetAsInt64(key);
    s.ExecQuery();
    EXPECT_EQ(s.RowsAffected(), 1);

    TIBStoredProc p(&db(), &t);
    p.SetStoredProcName("VEXA$E_SHIPPING_ITEMS_SET_MSG");
    p.ParamByName("SHIPPING_ITEMS_KEY").SetAsInt64(7);
    p.ParamByName("MSG").SetAsBytes("report");
    p.ParamByName("MSG_TYPE").SetAsInteger(1);
    p.ExecProc();
    EXPECT_GT(p.FieldByName("OUT_DOCUMENTS_INCKEY").AsInt64(), key);
    t.Commit();
    EXPECT_EQ(readValue(db(), "SELECT COUNT(*) FROM TEST$PROCEDURE_CALLS").AsInt64(), 1);
}

TEST_F(IBDatabaseTest, PasswordFieldHookChangesTheTextOnly) {
    TIBTransaction t(&db());
    TIBQuery q(&db(), &t);
    q.SetSQL("SELECT 'secret' AS PW FROM RDB$DATABASE");
    q.Open();
    IPasswordField& field = q.FieldByName("PW");
    field.SetTextHandlers([](const IPasswordField& f) { return "decoded:" + f.StoredValueAsString(); },
                          [](IPasswordField& f, const std::string& text) { f.SetStoredValue("encoded:" + text); });
    EXPECT_EQ(q.FieldByName("PW").Text(), "decoded:secret");
    EXPECT_EQ(q.FieldByName("PW").AsString(), "secret");
    q.FieldByName("PW").SetText("new");
    EXPECT_EQ(q.FieldByName("PW").AsString(), "encoded:new");
}

// The stored hash must equal the one the Windows system got from a quoted literal
// in an ISO8859_1 connection.
TEST_F(IBDatabaseTest, Iso8859HashBindingMatchesTheLiteralOfALatin1Connection) {
    const std::string messageId = "<Müller.ßé@example.com>";
    test::TempDir dir("vexa-hash");
    std::string latin1Script = "SET LIST ON; SELECT HASH('<M\xfcller.\xdf\xe9@example.com>') AS H FROM RDB$DATABASE;\n";
    test::writeFile(dir.path() / "h.sql", latin1Script);
    const auto r = test::runCommand({"isql-fb", "-q", "-ch", "ISO8859_1", "-user", "SYSDBA", "-i",
                                     (dir.path() / "h.sql").string(), file_.name()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto pos = r.output.find("H ");
    ASSERT_NE(pos, std::string::npos) << r.output;
    const long long expected = std::stoll(r.output.substr(r.output.find_first_of("-0123456789", pos)));
    const DbVariant bound =
        readValue(db(), "SELECT HASH(CAST(? AS VARCHAR(998) CHARACTER SET ISO8859_1)) FROM RDB$DATABASE", {messageId});
    EXPECT_EQ(bound.AsInt64(), expected);
    // Binding the UTF-8 text unchanged would hash other bytes.
    EXPECT_NE(readValue(db(), "SELECT HASH(CAST(? AS VARCHAR(998))) FROM RDB$DATABASE", {messageId}).AsInt64(), expected);
}

TEST_F(IBDatabaseTest, TransactionsEndWithTheirDefaultActionAndDisconnectEndsThem) {
    {
        TIBTransaction t(&db());
        TIBSQL s(&db(), &t);
        s.SetSQL("INSERT INTO DMA_PIO_FOLDER_ITEMS (INCKEY, STATUS) VALUES (1, 0)");
        s.ExecQuery();  // starts t by itself
        EXPECT_TRUE(t.Active());
    }  // freed while active: commit
    EXPECT_EQ(readValue(db(), "SELECT COUNT(*) FROM DMA_PIO_FOLDER_ITEMS").AsInt64(), 1);

    TIBTransaction t(&db());
    t.SetAutoStart(false);
    TIBSQL s(&db(), &t);
    s.SetSQL("INSERT INTO DMA_PIO_FOLDER_ITEMS (INCKEY, STATUS) VALUES (2, 0)");
    EXPECT_THROW(s.ExecQuery(), EIBClientError);  // not active and may not start itself
    t.StartTransaction();
    s.ExecQuery();
    db().SetConnected(false);
    EXPECT_FALSE(t.Active());
    db().SetConnected(true);
    EXPECT_EQ(readValue(db(), "SELECT COUNT(*) FROM DMA_PIO_FOLDER_ITEMS").AsInt64(), 2);
    // The statement object is usable again on the new connection.
    t.StartTransaction();
    s.SetSQL("DELETE FROM DMA_PIO_FOLDER_ITEMS");
    s.ExecQuery();
    EXPECT_EQ(s.RowsAffected(), 2);
    t.Rollback();
}

// A statement that outlives its transaction forgets it: a later use raises the client
// error instead of reaching into the freed transaction.
TEST_F(IBDatabaseTest, AStatementOutlivingItsTransactionRaisesInsteadOfUsingIt) {
    TIBSQL s(&db(), nullptr);
    {
        auto t = std::make_unique<TIBTransaction>(&db());
        s.SetTransaction(t.get());
        s.SetSQL("SELECT COUNT(*) FROM DMA_PIO_FOLDER_ITEMS");
        s.ExecQuery();
    }
    EXPECT_EQ(s.Transaction(), nullptr);
    try {
        s.ExecQuery();
        FAIL() << "no error";
    } catch (const EIBClientError& e) {
        EXPECT_STREQ(e.what(), "Transaction not assigned");
    }
    TIBTransaction again(&db());
    s.SetTransaction(&again);
    s.ExecQuery();  // usable again with a new transaction
    again.Commit();
}

TEST_F(IBDatabaseTest, TransactionParametersAreCheckedBeforeTheStart) {
    struct Case {
        std::vector<std::string> params;
        bool starts;
    };
    const Case cases[] = {
        {{"concurrency", "nowait"}, true},
        {{"isc_tpb_read_committed", " rec_version ", "wait", "lock_timeout=5"}, true},
        {{"lock_timeout=abc"}, false},
        {{"lock_timeout=99999999999"}, false},
        {{"no_such_item"}, false},
    };
    for (const auto& c : cases) {
        TIBTransaction t(&db());
        t.Params() = c.params;
        if (c.starts) {
            EXPECT_NO_THROW(t.StartTransaction()) << c.params[0];
            EXPECT_TRUE(t.Active());
        } else {
            EXPECT_THROW(t.StartTransaction(), EIBClientError) << c.params[0];
            EXPECT_FALSE(t.Active());
        }
    }
}

TEST_F(IBDatabaseTest, StatementErrorsCarryTheClientsText) {
    TIBTransaction t(&db());
    TIBSQL s(&db(), &t);
    s.SetSQL("SELECT * FROM NO_SUCH_TABLE");
    try {
        s.ExecQuery();
        FAIL();
    } catch (const EIBInterBaseError& e) {
        EXPECT_NE(e.message().find("Table unknown"), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("NO_SUCH_TABLE"), std::string::npos) << e.message();
        EXPECT_EQ(e.SQLCode(), -204);
    }
    s.SetSQL("INSERT INTO VEXA$DBINFO (PROPERTY) VALUES (?)");
    s.Params()[0].SetAsString("use_mailservice");
    EXPECT_THROW(s.ExecQuery(), EIBInterBaseError);  // primary key
    s.SetSQL("SELECT 1 FROM RDB$DATABASE WHERE 1 = ?");
    s.Params().Assign({1});
    EXPECT_THROW(s.Params().Assign({1, 2}), EIBClientError);
}

// Missing, corrupt or foreign files: the client's error text in an exception.
TEST(IBDatabaseBadFiles, OpeningReportsTheClientsError) {
    test::TempDir dir("vexa-badfb");
    FirebirdTestDatabase good(false);  // an empty database is enough for a valid header
    std::string header;
    {
        std::ifstream in(good.path(), std::ios::binary);
        header.resize(4096);
        in.read(header.data(), 4096);
    }
    // The on-disk structure version sits at offset 18 of the header page.
    std::string wrongVersion = header;
    wrongVersion[18] = 9;
    wrongVersion[19] = 0;
    struct Case {
        std::string file, contents, expected;
    };
    const Case cases[] = {
        {"missing.fdb", "", "I/O error"},
        {"garbage.fdb", std::string(8192, 'x'), "not a valid database"},
        {"empty.fdb", "-", "File size is less than expected"},
        {"version.fdb", wrongVersion, "unsupported on-disk structure"},
    };
    for (const auto& c : cases) {
        const auto path = dir.path() / c.file;
        if (!c.contents.empty()) test::writeFile(path, c.contents == "-" ? std::string() : c.contents);
        auto db = makeDatabase(path.string(), false);
        try {
            db->SetConnected(true);
            ADD_FAILURE() << c.file << " opened";
        } catch (const EIBInterBaseError& e) {
            EXPECT_NE(e.message().find(c.expected), std::string::npos) << c.file << ": " << e.message();
        }
        EXPECT_FALSE(db->Connected());
    }
}

// A file that another process holds open (the embedded engine locks it): the client's text.
TEST(IBDatabaseBadFiles, LockedDatabaseReportsTheClientsError) {
    FirebirdTestDatabase file;
    test::TempDir dir("vexa-lock");
    const auto log = dir.path() / "holder.log";
    // isql-fb attaches, says so, and keeps the file open while it waits for more input:
    // until the holder is ended with the test, however long a loaded machine takes.
    test::ChildProcess holder({"sh", "-c",
                               "(echo \"SELECT 'holding' FROM RDB\\$DATABASE;\"; exec sleep 600) | isql-fb -q -user SYSDBA '" +
                                   file.name() + "'"},
                              log.string());
    ASSERT_TRUE(test::waitUntil([&] { return test::readFile(log).find("holding") != std::string::npos; },
                                std::chrono::seconds(60)))
        << test::readFile(log);
    auto db = makeDatabase(file.name(), false);
    try {
        TDatabaseHelper::Connect(*db, 0, 0, false);
        FAIL() << "opened a file held by another process";
    } catch (const EIBInterBaseError& e) {
        EXPECT_NE(e.message().find("Database already opened with engine instance"), std::string::npos) << e.message();
    }
    EXPECT_FALSE(db->Connected());
}

TEST(DbVariant, ConversionsAsThePlatformMadeThem) {
    EXPECT_EQ(DbVariant(std::int64_t{42}).AsString(), "42");
    EXPECT_EQ(DbVariant(2.5).AsString(), "2,5");
    EXPECT_EQ(DbVariant("17").AsInt64(), 17);
    EXPECT_DOUBLE_EQ(DbVariant("1,5").AsFloat(), 1.5);
    EXPECT_TRUE(DbVariant("True").AsBoolean());
    EXPECT_FALSE(DbVariant(0).AsBoolean());
    EXPECT_EQ(DbVariant(EncodeDateTime(2024, 2, 29, 8, 5, 3)).AsString(), "29.02.2024 08:05:03");
    EXPECT_EQ(DbVariant(EncodeDateTime(1899, 12, 30)).AsFloat(), 0.0);
    try {
        DbVariant().AsBoolean();
        FAIL();
    } catch (const EVariantTypeCastError& e) {
        EXPECT_EQ(e.message(), "Variante des Typs (Null) konnte nicht in Typ (Boolean) konvertiert werden");
    }
    EXPECT_THROW(DbVariant("abc").AsInt64(), EVariantTypeCastError);
}

// A program that handles SIGTERM itself (every service does) keeps its attachments when the
// signal comes: the client library must not shut the engine down under the program's threads.
TEST_F(IBDatabaseTest, AStopSignalLeavesTheAttachmentsToTheProgram) {
    static volatile std::sig_atomic_t stopSeen = 0;
    struct sigaction own {};
    own.sa_handler = [](int) { stopSeen = 1; };
    sigemptyset(&own.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGTERM, &own, &previous), 0);
    EXPECT_EQ(readValue(db(), "SELECT 1 FROM RDB$DATABASE").AsInt64(), 1);

    ::kill(::getpid(), SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!stopSeen && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(stopSeen) << "the program's own handler still runs";
    // The client library's shutdown runs on a thread of its own right after the signal:
    // the attachment has to keep working well past that moment.
    for (int i = 0; i < 30; ++i) {
        EXPECT_NO_THROW(readValue(db(), "SELECT 1 FROM RDB$DATABASE")) << "query " << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::sigaction(SIGTERM, &previous, nullptr);
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

// A server that accepts every connection (the system's backlog does) and never answers:
// the connect time-out ends the attach instead of the client library's own minutes.
TEST(IBDatabaseConnectTimeout, AServerThatNeverAnswersEndsTheAttachAtTheTimeOut) {
    asio::io_context context;
    asio::ip::tcp::acceptor silent(context, {asio::ip::make_address_v4("127.0.0.1"), 0});
    const std::uint16_t port = silent.local_endpoint().port();
    TIBDatabase db;
    db.SetDatabaseName(TIBDatabase::DatabaseNameFor("127.0.0.1/" + std::to_string(port), "/silent.fdb"));
    db.SetParamValue("user_name", "SYSDBA");
    db.SetParamValue("connect_timeout", "1");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(db.Open(), EIBError);
    // A second, not three minutes; the bound leaves a loaded machine its time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_FALSE(db.Connected());

    for (const char* bad : {"0", "-5", "x", "10s", "86401"}) {
        db.SetParamValue("connect_timeout", bad);
        EXPECT_THROW(db.Open(), EIBClientError) << bad;
    }
}

}  // namespace
}  // namespace vexa
