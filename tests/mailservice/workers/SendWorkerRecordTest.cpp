// The send worker's record of each mail when the mail or the database is unusual: odd
// Message-IDs, a record the database refuses in part or whole, a record held up longer
// than the server waits, and the order of the entries the mails leave in the log.
// Scripted SMTP servers stand in for what no real server here does on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <tuple>

#include "framework/db/DatabaseHelper.h"
#include "framework/db/TransactionHelper.h"
#include "mailservice/workers/DeliveryReportLink.h"
#include "mailservice/workers/SendWorkerThread.h"
#include "mailservice/workers/UnrecordedOutcomes.h"
#include "tests/mailservice/workers/WorkerTestSupport.h"
#include "tests/support/ScriptedReplyServer.h"
#include "tests/support/ScriptedSmtpServer.h"
#include "tests/support/TempDir.h"

namespace vexa {
namespace {

using test::TestDb;

std::string subjectOf(const std::string& aRaw) {
    const auto at = aRaw.find("Subject: ");
    return at == std::string::npos ? std::string() : aRaw.substr(at + 9, aRaw.find("\r\n", at) - at - 9);
}

std::string withMessageId(const std::string& aSubject, const std::string& aMessageId) {
    return test::mailText(aSubject, "to@example.org", "Message-ID: " + aMessageId + "\r\n");
}

class SendWorkerRecord : public ::testing::Test {
  protected:
    void SetUp() override {
        db_.emplace(file_.name());
        db_->exec("INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, PARAMETER_SET) VALUES (1, ?)",
                  {std::string(test::kSmtpParameterSet)});
        guid_ = test::registerConnection(file_.name());
    }

    void extendedLogging() {
        auto settings = MailService_Common_Settings(false);
        settings->SetExtendedLogging(true);
        settings->Save();
    }

    // A cycle of a new worker, as the main thread starts one after another; what the
    // connection's workers keep across them is shared.
    void runCycle() {
        db_->close();
        auto worker = std::make_shared<TVEXA_MailService_Send_WorkerThread>(&service_, guid_, unrecorded_);
        if (batchSize_ > 0) worker->SetBatchSize(batchSize_);
        worker->RunCycle();
        db_.emplace(file_.name());
    }

    std::int64_t status(std::int64_t aItem) {
        return db_->value("SELECT STATUS FROM VEXA$E_SHIPPING_ITEMS WHERE INCKEY = ?", {aItem}).AsInt64();
    }
    std::int64_t folderStatus(std::int64_t aItem) {
        return db_
            ->value(
                "SELECT FI.STATUS FROM VEXA$E_SHIPPING_ITEMS SI JOIN DMA_PIO_FOLDER_ITEMS FI ON FI.INCKEY = "
                "SI.POSTOUT_ITEMS_KEY WHERE SI.INCKEY = ?",
                {aItem})
            .AsInt64();
    }

    // How often each subject reached the server.
    static std::map<std::string, int> delivered(const std::vector<std::string>& aDataPhases) {
        std::map<std::string, int> count;
        for (const auto& data : aDataPhases) ++count[subjectOf(data)];
        return count;
    }

    test::Sandbox sandbox_;
    test::TestService service_;
    test::FirebirdTestDatabase file_;
    std::optional<TestDb> db_;
    TGUID guid_{};
    std::shared_ptr<TUnrecordedOutcomes> unrecorded_ = std::make_shared<TUnrecordedOutcomes>();
    int batchSize_ = 0;  // the worker's own unless set
};

// Message-IDs that the database's 998-character ISO 8859-1 parameter could not take: each
// mail goes once, its hash is stored (the ISO 8859-1 one as it always was), and a delivery
// report for it finds it.
TEST_F(SendWorkerRecord, EveryMessageIdIsRecordedOnceAndFoundByItsReport) {
    test::ScriptedSmtpServer smtp({});
    test::addSendAccount(*db_, 10, "127.0.0.1", smtp.port());
    std::string longId = "<";
    while (longId.size() < 1300) longId += "caf\xc3\xa9-" + std::to_string(longId.size()) + ".";  // é
    longId += "@example.org>";
    const std::vector<std::pair<std::string, std::string>> mails = {
        {"long", longId},                                                            // 1,100+ characters
        {"latin1", "<r\xc3\xa9sum\xc3\xa9-4711@example.org>"},                       // é
        {"euro", "<preis-100\xe2\x82\xac@example.org>"},                             // €
        {"cjk", "<\xe9\x82\xae\xe4\xbb\xb6-\xe6\xb5\x8b\xe8\xaf\x95@example.org>"},  // CJK
        {"plain", "<plain-1@example.org>"},
    };
    std::map<std::string, std::int64_t> items;
    for (const auto& [subject, id] : mails)
        items[subject] = test::queueMail(*db_, 10, withMessageId(subject, id));

    for (int cycle = 0; cycle < 3; ++cycle) runCycle();

    EXPECT_EQ(
        delivered(smtp.dataPhases()),
        (std::map<std::string, int>{{"long", 1}, {"latin1", 1}, {"euro", 1}, {"cjk", 1}, {"plain", 1}}));
    EXPECT_TRUE(test::logLines(sandbox_, {"raised"}).empty()) << sandbox_.eventLog();
    for (const auto& [subject, id] : mails) EXPECT_EQ(status(items[subject]), 6) << subject;
    // The ISO 8859-1 IDs keep the hash the engine gives their ISO 8859-1 text.
    for (const auto& [subject, cast] : {std::pair<std::string, const char*>{"latin1", "VARCHAR(998)"},
                                        {"plain", "VARCHAR(998)"},
                                        {"long", "VARCHAR(8000)"}}) {
        const std::string& id = std::find_if(mails.begin(), mails.end(), [&](const auto& m) {
                                    return m.first == subject;
                                })->second;
        EXPECT_EQ(
            db_->value(
                   std::string("SELECT COUNT(*) FROM VEXA$E_SHIPPING_ITEMS WHERE INCKEY = ? AND MSG_ID_HASH "
                               "= HASH(CAST(? AS ") +
                       cast + " CHARACTER SET ISO8859_1))",
                   {items[subject], id})
                .AsInt64(),
            1)
            << subject;
    }
    db_->close();
    TIBDatabase db;
    db.SetServerType("VEXAServer");
    db.SetDatabaseName(file_.name());
    db.Open();
    auto t = TDatabaseHelper::NewTransaction(db, true);
    const std::string fixture = test::readFile(std::filesystem::path(VEXA_TEST_SUPPORT_DIR) / "fixtures" /
                                               "reports" / "failed-delivery.eml");
    for (const auto& [subject, id] : mails) {
        std::string report = fixture;
        const std::string old = "<rechnung-4711.1797066898@vexa-test.de>";
        report.replace(report.find(old), old.size(), id);
        const TDeliveryReportFacts facts = ReadDeliveryReport(report);
        EXPECT_EQ(facts.MessageId, id) << subject;
        EXPECT_EQ(LinkDeliveryReport(*t, facts, report), items[subject]) << subject;
    }
    t->Commit();
}

// A database that refuses every change of one mail: the mail went out and is not sent
// again while the service runs (also by the new workers of later cycles), the mails after
// it go out, one entry says so, and once the database takes the record it is stored.
TEST_F(SendWorkerRecord, AMailWhoseStateCannotBeStoredGoesOnceAndTheOthersGoOn) {
    test::ScriptedSmtpServer smtp({});
    test::addSendAccount(*db_, 10, "127.0.0.1", smtp.port());
    std::vector<std::int64_t> keys;
    for (int i = 0; i < 4; ++i)
        keys.push_back(test::queueMail(*db_, 10, test::mailText("mail " + std::to_string(i))));
    db_->exec("CREATE EXCEPTION E_NO_CHANGE 'this item takes no change'");
    db_->exec(
        "CREATE TRIGGER T_NO_CHANGE FOR VEXA$E_SHIPPING_ITEMS BEFORE UPDATE AS BEGIN IF (OLD.INCKEY = " +
        std::to_string(keys[1]) + ") THEN EXCEPTION E_NO_CHANGE; END");

    for (int cycle = 0; cycle < 3; ++cycle) runCycle();

    EXPECT_EQ(delivered(smtp.dataPhases()),
              (std::map<std::string, int>{{"mail 0", 1}, {"mail 1", 1}, {"mail 2", 1}, {"mail 3", 1}}));
    EXPECT_EQ(status(keys[0]), 6);
    EXPECT_EQ(status(keys[1]), 2);
    EXPECT_EQ(status(keys[2]), 6);
    EXPECT_EQ(status(keys[3]), 6);
    EXPECT_EQ(test::logLines(sandbox_, {"The outcome of shipping item " + std::to_string(keys[1]) +
                                        " could not be stored"})
                  .size(),
              1u);
    EXPECT_TRUE(test::logLines(sandbox_, {"Exception raised while sending mail"}).empty());

    db_->exec("DROP TRIGGER T_NO_CHANGE");
    runCycle();
    EXPECT_EQ(status(keys[1]), 6);
    EXPECT_EQ(folderStatus(keys[1]), 6);
    EXPECT_TRUE(unrecorded_->Empty());
    EXPECT_EQ(smtp.dataPhases().size(), 4u);
}

// A batch that holds only a mail waiting for its record does not end the account's pass:
// the mail queued behind it goes out in the same cycle. Its late record, once the database
// takes it, writes what a record made at once writes, and says that it came late.
TEST_F(SendWorkerRecord, ABatchOfOnlyKeptMailsDoesNotEndThePassAndALateRecordIsComplete) {
    test::ScriptedSmtpServer smtp({});
    test::addSendAccount(*db_, 10, "127.0.0.1", smtp.port());
    extendedLogging();
    const auto refused = test::queueMail(*db_, 10, test::mailText("refused"));
    db_->exec("CREATE EXCEPTION E_NO_CHANGE 'this item takes no change'");
    db_->exec("CREATE TRIGGER T_NO_CHANGE FOR VEXA$E_SHIPPING_ITEMS BEFORE UPDATE AS BEGIN IF (OLD.INCKEY = " +
              std::to_string(refused) + ") THEN EXCEPTION E_NO_CHANGE; END");
    batchSize_ = 1;
    runCycle();
    const auto later = test::queueMail(*db_, 10, test::mailText("later"));
    runCycle();

    EXPECT_EQ(delivered(smtp.dataPhases()), (std::map<std::string, int>{{"refused", 1}, {"later", 1}}));
    EXPECT_EQ(status(refused), 2);
    EXPECT_EQ(status(later), 6);
    EXPECT_EQ(test::readConnection(guid_)->GetLastItemSent(), later);

    db_->exec("DROP TRIGGER T_NO_CHANGE");
    const auto statusEntries = [&] {
        return test::logLines(sandbox_, {"Send message status info", "ShippingItemKey: " + std::to_string(refused)})
            .size();
    };
    EXPECT_EQ(statusEntries(), 0u);
    runCycle();
    EXPECT_EQ(status(refused), 6);
    EXPECT_EQ(folderStatus(refused), 6);
    EXPECT_NE(db_->value("SELECT MSG_ID_HASH FROM VEXA$E_SHIPPING_ITEMS WHERE INCKEY = ?", {refused}).AsInt64(), 0);
    EXPECT_EQ(test::readConnection(guid_)->GetLastItemSent(), refused);
    EXPECT_EQ(statusEntries(), 1u) << sandbox_.eventLog();
    EXPECT_EQ(test::logLines(sandbox_, {"The outcome of shipping item " + std::to_string(refused) +
                                        " was stored late"})
                  .size(),
              1u);
    EXPECT_EQ(smtp.dataPhases().size(), 2u);
}

// A server that ends the session in the same answer that asks for the content ("354" and
// "421" in one write): its own line is logged, and the mail is handled as a dropped
// session is, sent again on a new connection; a second such answer fails it.
TEST_F(SendWorkerRecord, A421ThatComesWithThe354IsLoggedAndTheMailGoesAgain) {
    for (const bool always : {false, true}) {
        SCOPED_TRACE(always ? "every DATA answered so" : "the first DATA answered so");
        db_->exec("DELETE FROM VEXA$E_SHIPPING_ITEMS");
        db_->exec("DELETE FROM VEXA_MAND_EMAIL_ACCOUNTS");
        db_->exec("DELETE FROM DOCUMENTS WHERE TYP = 98");
        const std::string logBefore = sandbox_.eventLog();
        std::atomic<int> datas{0};
        test::ScriptedSmtpServer::Options options;
        options.answer = [&](const std::string& command) -> std::string {
            if (command == "DATA" && (++datas == 1 || always)) return "354 go ahead\r\n421 4.3.2 shutting down now";
            return "";
        };
        test::ScriptedSmtpServer smtp(options);
        test::addSendAccount(*db_, 10, "127.0.0.1", smtp.port());
        const auto item = test::queueMail(*db_, 10, test::mailText("dropped"));

        runCycle();

        EXPECT_EQ(smtp.dataPhases().size(), always ? 0u : 1u);
        EXPECT_EQ(smtp.sessions().size(), 2u);
        EXPECT_EQ(status(item), always ? 10 : 6);
        const std::string protocol =
            db_->value("SELECT BLOBDATA FROM DOCUMENTS WHERE TYP = 98").AsString();
        EXPECT_NE(protocol.find("S: 421 4.3.2 shutting down now"), std::string::npos) << protocol;
        EXPECT_NE(protocol.find("sending it on a new connection"), std::string::npos) << protocol;
        const std::string log = sandbox_.eventLog().substr(logBefore.size());
        EXPECT_EQ(log.find("waited for its content"), std::string::npos) << log;
        if (always) {
            EXPECT_NE(log.find("(server: 421 4.3.2 shutting down now)"), std::string::npos) << log;
        }
    }
}

// A server that ends a session at a chosen point of the message's transfer, on its first
// connection or on every one, and counts the messages it delivered.
class LosingSmtpServer {
  public:
    enum class TEnd {
        Late421,          // "354", then "421" in a segment of its own 5 ms later, and it closes
        CloseWith354,     // "354", and it closes at once, with no word
        CloseInContent,   // it closes after a part of the content, with no word
        CloseAfterDot,    // it takes the whole content and closes without a reply
        ResetAfterDot,    // it takes the whole content and resets the connection
    };
    LosingSmtpServer(TEnd aEnd, bool aEveryConnection, bool aPipelining)
        : end_(aEnd),
          every_(aEveryConnection),
          pipelining_(aPipelining),
          server_([this](test::ScriptedPeer& peer) { serve(peer); }) {}
    std::uint16_t port() const { return server_.port(); }
    int connections() const { return server_.connections(); }
    std::vector<std::string> delivered() const {
        std::lock_guard lock(lock_);
        return delivered_;
    }

  private:
    void serve(test::ScriptedPeer& peer) {
        const bool losing = every_ || server_.connections() == 1;
        try {
            peer.write("220 losing ESMTP\r\n");
            std::size_t size = 0;  // as MAIL FROM announces it: the content is read in one go
            for (;;) {
                const std::string line = peer.readLine();
                if (line.starts_with("EHLO")) {
                    peer.write(std::string("250-losing\r\n") + (pipelining_ ? "250-PIPELINING\r\n" : "") +
                               "250 SIZE\r\n");
                } else if (line == "QUIT") {
                    peer.write("221 bye\r\n");
                    return;
                } else if (line == "DATA") {
                    peer.write("354 go ahead\r\n");
                    if (losing && end_ == TEnd::Late421) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        peer.write("421 4.4.2 closing, try again later\r\n");
                        return;
                    }
                    if (losing && end_ == TEnd::CloseWith354) return;
                    if (losing && end_ == TEnd::CloseInContent) {
                        peer.readExact(1000);
                        return;
                    }
                    const std::string data = peer.readExact(size);
                    if (peer.readLine() != ".") return;
                    record(data);
                    if (losing && end_ == TEnd::CloseAfterDot) return;
                    if (losing && end_ == TEnd::ResetAfterDot) {
                        peer.resetOnClose();
                        return;
                    }
                    peer.write("250 2.0.0 queued\r\n");
                } else {
                    if (line.starts_with("MAIL FROM:")) size = std::stoul(line.substr(line.find(" SIZE=") + 6));
                    peer.write("250 2.0.0 ok\r\n");
                }
            }
        } catch (const std::runtime_error&) {
            // The client went away.
        }
    }
    void record(const std::string& aData) {
        std::lock_guard lock(lock_);
        delivered_.push_back(subjectOf(aData));
    }

    TEnd end_;
    bool every_;
    bool pipelining_;
    mutable std::mutex lock_;
    std::vector<std::string> delivered_;
    test::ScriptedReplyServer server_;  // last: its thread starts once the rest is ready
};

// A session lost before the server took the content (its "421" in a segment of its own
// after the "354", a close with the "354", a close while the content goes out) loses no
// mail: it goes once more on a new connection and fails only when that session is lost
// too. A close after the server read the content's end may have delivered it: that mail
// is not sent again. A reset after it cannot tell a server that read the end from one
// that never did: the mail goes once more (it may reach the recipient twice), never a
// third time. Each case with and without PIPELINING is a test of its own: four of
// them move a 16 MiB mail through the database, a temp file and the connection, which on
// a loaded machine takes long enough to need its own time limit.
struct LostSessionCase {
    const char* name;
    LosingSmtpServer::TEnd end;
    bool every;
    std::size_t delivered;
    int connections;
    int status;
};

const LostSessionCase kLostSessionCases[] = {
    {"Late421Once", LosingSmtpServer::TEnd::Late421, false, 1, 2, 6},
    {"Late421Always", LosingSmtpServer::TEnd::Late421, true, 0, 2, 10},
    {"CloseWith354Once", LosingSmtpServer::TEnd::CloseWith354, false, 1, 2, 6},
    {"CloseWith354Always", LosingSmtpServer::TEnd::CloseWith354, true, 0, 2, 10},
    {"CloseInTheContentOnce", LosingSmtpServer::TEnd::CloseInContent, false, 1, 2, 6},
    {"CloseInTheContentAlways", LosingSmtpServer::TEnd::CloseInContent, true, 0, 2, 10},
    {"CloseAfterTheDot", LosingSmtpServer::TEnd::CloseAfterDot, false, 1, 1, 10},
    {"ResetAfterTheDotOnce", LosingSmtpServer::TEnd::ResetAfterDot, false, 2, 2, 6},
    {"ResetAfterTheDotAlways", LosingSmtpServer::TEnd::ResetAfterDot, true, 2, 2, 10},
};

class SendWorkerLostSession : public SendWorkerRecord,
                              public ::testing::WithParamInterface<std::tuple<LostSessionCase, bool>> {};

TEST_P(SendWorkerLostSession, ALostSessionSendsTheMailOnceMoreAndACloseAfterTheContentDoesNot) {
    using TEnd = LosingSmtpServer::TEnd;
    const auto& [c, pipelining] = GetParam();
    LosingSmtpServer smtp(c.end, c.every, pipelining);
    test::addSendAccount(*db_, 10, "127.0.0.1", smtp.port());
    std::string raw = test::mailText("lost");
    if (c.end == TEnd::CloseInContent) {
        // Larger than what the connection's buffers take at once: the close in the content
        // comes while it is still being sent.
        raw.resize(raw.rfind("\r\n\r\n") + 4);
        while (raw.size() < (16u << 20)) raw += std::string(998, 'x') + "\r\n";
    }
    const auto item = test::queueMail(*db_, 10, raw);

    runCycle();

    EXPECT_EQ(smtp.delivered().size(), c.delivered);
    EXPECT_EQ(smtp.connections(), c.connections);
    EXPECT_EQ(status(item), c.status);
    const std::string protocol = db_->value("SELECT BLOBDATA FROM DOCUMENTS WHERE TYP = 98").AsString();
    EXPECT_EQ(protocol.find("sending it on a new connection") != std::string::npos, c.connections == 2)
        << protocol.substr(0, 4000);
    if (c.end == TEnd::Late421) {
        EXPECT_NE(protocol.find("421 4.4.2 closing, try again later"), std::string::npos) << protocol.substr(0, 4000);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryEnd, SendWorkerLostSession,
                         ::testing::Combine(::testing::ValuesIn(kLostSessionCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<LostSessionCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Pipelined" : "OneCommandAtATime");
                         });

// The record's status-info row is refused: the state bit and the folder item's mirror are
// stored all the same, the failure reported through the exception action.
TEST_F(SendWorkerRecord, TheStateIsStoredWhenTheRestOfTheRecordFails) {
    test::ScriptedSmtpServer smtp({});
    test::addSendAccount(*db_, 10, "127.0.0.1", smtp.port());
    const auto first = test::queueMail(*db_, 10, test::mailText("first"));
    const auto second = test::queueMail(*db_, 10, test::mailText("second"));
    db_->exec("CREATE EXCEPTION E_NO_INFO 'no status information'");
    db_->exec(
        "CREATE TRIGGER T_NO_INFO FOR VEXA$E_SHIPPING_MS_STATUS_INFO BEFORE INSERT AS BEGIN EXCEPTION "
        "E_NO_INFO; END");

    runCycle();
    runCycle();

    EXPECT_EQ(delivered(smtp.dataPhases()), (std::map<std::string, int>{{"first", 1}, {"second", 1}}));
    for (const auto item : {first, second}) {
        EXPECT_EQ(status(item), 6);
        EXPECT_EQ(folderStatus(item), 6);
        EXPECT_EQ(test::logLines(sandbox_, {"EVexaMailServiceServiceException raised",
                                            "The outcome of shipping item " + std::to_string(item) +
                                                " was stored without"})
                      .size(),
                  1u);
    }
}

// The entries of a run with extended logging: each mail's status entry, right after it
// the error entry of a mail that failed, before any entry of the next mail; the final
// error last. With and without PIPELINING (the record runs in different waits).
TEST_F(SendWorkerRecord, EachMailsEntriesComeInOrderBeforeTheNextMails) {
    for (const bool pipelining : {true, false}) {
        SCOPED_TRACE(pipelining ? "PIPELINING" : "one command at a time");
        db_->exec("DELETE FROM VEXA$E_SHIPPING_ITEMS");
        db_->exec("DELETE FROM VEXA_MAND_EMAIL_ACCOUNTS");
        const std::string logBefore = sandbox_.eventLog();
        std::atomic<int> ends{0};
        bool refused = false;  // the last RCPT TO of the connection was refused
        test::ScriptedSmtpServer::Options options;
        if (pipelining) options.extensions = {"PIPELINING"};
        options.answer = [&](const std::string& command) -> std::string {
            if (command.starts_with("RCPT TO:<nobody@")) {
                refused = true;
                return "550 5.1.1 no such user";
            }
            if (command.starts_with("RCPT")) refused = false;
            if (command == "DATA" && refused) return "554 5.5.1 no valid recipients";
            if (command == "." && ++ends == 2) return "554 5.7.1 message refused";
            return "";
        };
        test::ScriptedSmtpServer smtp(options);
        test::addSendAccount(*db_, 10, "127.0.0.1", smtp.port());
        extendedLogging();
        const auto a = test::queueMail(*db_, 10, test::mailText("a"));
        const auto b =
            test::queueMail(*db_, 10, test::mailText("b", "nobody@example.org"), 2, "nobody@example.org");
        const auto c = test::queueMail(*db_, 10, test::mailText("c"));
        const auto d = test::queueMail(*db_, 10, test::mailText("d"));

        runCycle();

        std::vector<std::string> entries;
        const std::string log = sandbox_.eventLog().substr(logBefore.size());
        for (std::size_t at = 0, end; at < log.size(); at = end + 1) {
            end = log.find('\n', at);
            if (end == std::string::npos) end = log.size();
            const std::string line = log.substr(at, end - at);
            if (line.find("Send message status info") != std::string::npos) {
                const auto key = line.find("ShippingItemKey: ") + 17;
                entries.push_back("status " +
                                  line.substr(key, line.find_first_not_of("0123456789", key) - key));
            } else if (line.find("Errors occurred while sending messages!") != std::string::npos) {
                entries.push_back("final error");
            } else if (line.find("SendResult: 8") != std::string::npos) {
                entries.push_back(line.find("RCPT") != std::string::npos ? "error RCPT" : "error 554");
            }
        }
        auto status = [](std::int64_t key) { return "status " + std::to_string(key); };
        EXPECT_EQ(entries, (std::vector<std::string>{status(a), status(b), "error RCPT", status(c),
                                                     "error 554", status(d), "final error"}))
            << log;
    }
}

// A server that gives up waiting for a message's content after a short time (421, then it
// closes), and counts the messages it delivered.
class ImpatientSmtpServer {
  public:
    explicit ImpatientSmtpServer(std::chrono::milliseconds aDataTimeout,
                                 std::function<void()> aFirstDelivered)
        : timeout_(aDataTimeout),
          firstDelivered_(std::move(aFirstDelivered)),
          server_([this](test::ScriptedPeer& peer) { serve(peer); }) {}
    std::uint16_t port() const { return server_.port(); }
    int connections() const { return server_.connections(); }
    bool gaveUp() const { return gaveUp_; }
    bool contentCameEarly() const { return early_; }
    std::vector<std::string> delivered() const {
        std::lock_guard lock(lock_);
        return delivered_;
    }

  private:
    void serve(test::ScriptedPeer& peer) {
        try {
            peer.write("220 impatient ESMTP\r\n");
            for (;;) {
                const std::string line = peer.readLine();
                if (line.starts_with("EHLO")) {
                    peer.write("250-impatient\r\n250 PIPELINING\r\n");
                } else if (line == "QUIT") {
                    peer.write("221 bye\r\n");
                    return;
                } else if (line == "DATA") {
                    peer.write("354 go ahead\r\n");
                    if (!delivered().empty() && !gaveUp_) {
                        // The first wait for a later message's content is cut short.
                        const auto start = std::chrono::steady_clock::now();
                        if (!peer.clientClosed(timeout_) &&
                            std::chrono::steady_clock::now() - start >= timeout_) {
                            peer.write("421 4.4.2 timeout waiting for the message\r\n");
                            gaveUp_ = true;
                            return;
                        }
                        early_ = true;
                    }
                    std::string data;
                    for (std::string l; (l = peer.readLine()) != ".";) data += l + "\r\n";
                    const bool first = delivered().empty();
                    {
                        std::lock_guard lock(lock_);
                        delivered_.push_back(subjectOf(data));
                    }
                    if (first) firstDelivered_();
                    peer.write("250 2.0.0 queued\r\n");
                } else {
                    peer.write("250 2.0.0 ok\r\n");
                }
            }
        } catch (const std::runtime_error&) {
            // The client went away.
        }
    }

    std::chrono::milliseconds timeout_;
    std::function<void()> firstDelivered_;
    std::atomic<bool> gaveUp_{false};
    std::atomic<bool> early_{false};
    mutable std::mutex lock_;
    std::vector<std::string> delivered_;
    test::ScriptedReplyServer server_;  // last: its thread starts once the rest is ready
};

// The database holds the first mail's record (a row lock of another transaction) longer
// than the server waits for the second mail's content: the server ends the session, and
// the second mail, whose content never went out, goes on a new connection; nothing is
// marked failed.
TEST_F(SendWorkerRecord, AMailTheServerDroppedWhileTheRecordWaitedGoesOnANewConnection) {
    const auto first = test::queueMail(*db_, 10, test::mailText("first"));
    const auto second = test::queueMail(*db_, 10, test::mailText("second"));
    db_->close();
    TIBDatabase lockDb;
    lockDb.SetServerType("VEXAServer");
    lockDb.SetDatabaseName(file_.name());
    lockDb.Open();
    auto lock = TDatabaseHelper::NewTransaction(lockDb, true);
    ImpatientSmtpServer smtp(std::chrono::milliseconds(700), [&] {
        // The first mail is delivered; its row stays locked until the server gave up.
        lock->ExecSQL("UPDATE VEXA$E_SHIPPING_ITEMS SET DBDATE = DBDATE WHERE INCKEY = ?", {first});
    });
    db_.emplace(file_.name());
    test::addSendAccount(*db_, 10, "127.0.0.1", smtp.port());
    db_->close();

    auto worker = std::make_shared<TVEXA_MailService_Send_WorkerThread>(&service_, guid_, unrecorded_);
    std::thread cycle([&] { worker->RunCycle(); });
    const bool gaveUp = test::waitUntil([&] { return smtp.gaveUp(); });
    lock->Rollback();
    cycle.join();
    lockDb.Close();
    db_.emplace(file_.name());

    ASSERT_TRUE(gaveUp) << sandbox_.eventLog();
    EXPECT_FALSE(smtp.contentCameEarly());
    EXPECT_EQ(smtp.delivered(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(smtp.connections(), 2);
    EXPECT_EQ(status(first), 6);
    EXPECT_EQ(status(second), 6);
    EXPECT_TRUE(test::logLines(sandbox_, {"SendResult"}).empty()) << sandbox_.eventLog();
}

}  // namespace
}  // namespace vexa
