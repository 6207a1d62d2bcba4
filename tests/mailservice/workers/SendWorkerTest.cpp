// The send worker against a real aiosmtpd and a database made from db/schema.sql.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "mailservice/core/Exceptions.h"
#include "mailservice/workers/SendWorkerThread.h"
#include "mailservice/workers/ShippingItemState.h"
#include "platform/registry/Registry.h"
#include "tests/mailservice/workers/WorkerTestSupport.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TempDir.h"

namespace vexa {
namespace {

using test::TestDb;

class SendWorker : public ::testing::Test {
  protected:
    void SetUp() override {
        // The server process starts before the database is opened: a child must not
        // inherit the embedded engine's lock on the file.
        test::SmtpServerOptions options;
        options.rejectRecipients = {"nobody@example.org"};
        smtp_.emplace(dir_.path(), options);
        db_.emplace(file_.name());
        db_->exec("INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, PARAMETER_SET) VALUES (1, ?)",
                  {std::string(test::kSmtpParameterSet)});
        guid_ = test::registerConnection(file_.name());
    }

    void runCycle() {
        db_->close();
        auto worker = std::make_shared<TVEXA_MailService_Send_WorkerThread>(&service_, guid_);
        if (batchSize_ > 0) worker->SetBatchSize(batchSize_);
        worker->RunCycle();
        db_.emplace(file_.name());
    }

    std::int64_t status(std::int64_t aItem) {
        return db_->value("SELECT STATUS FROM VEXA$E_SHIPPING_ITEMS WHERE INCKEY = ?", {aItem}).AsInt64();
    }
    std::int64_t folderStatus(std::int64_t aItem) {
        return db_
            ->value("SELECT FI.STATUS FROM VEXA$E_SHIPPING_ITEMS SI JOIN DMA_PIO_FOLDER_ITEMS FI ON FI.INCKEY = "
                    "SI.POSTOUT_ITEMS_KEY WHERE SI.INCKEY = ?",
                    {aItem})
            .AsInt64();
    }

    test::Sandbox sandbox_;
    test::TestService service_;
    test::TempDir dir_{"vexa-send-worker"};
    test::FirebirdTestDatabase file_;
    std::optional<test::SmtpServer> smtp_;
    std::optional<TestDb> db_;
    TGUID guid_{};
    int batchSize_ = 0;  // the worker's own unless set
};

TEST_F(SendWorker, SendsPendingItemsAndRecordsEachOutcome) {
    auto& smtp = *smtp_;
    test::addSendAccount(*db_, 10, "127.0.0.1", smtp.port());

    const auto pending = test::queueMail(*db_, 10, test::mailText("pending"));
    const auto bits12 = test::queueMail(*db_, 10, test::mailText("bits 1 and 2"), 3);
    const auto sent = test::queueMail(*db_, 10, test::mailText("already sent"), 6);
    const auto failed = test::queueMail(*db_, 10, test::mailText("already failed"), 10);
    const auto old = test::queueMail(*db_, 10, test::mailText("eight days old"), 2, "to@example.org", {}, "8");
    db_->exec("INSERT INTO VEXA$DBINFO (PROPERTY, V_TIMESTAMP) VALUES ('Last_Restore', CURRENT_TIMESTAMP - 1)");
    const auto beforeRestore =
        test::queueMail(*db_, 10, test::mailText("before the restore"), 2, "to@example.org", {}, "2");
    const auto rejected = test::queueMail(*db_, 10, test::mailText("rejected", "nobody@example.org"), 2,
                                          "nobody@example.org");

    runCycle();

    // The server saw exactly the pending items (the rejected one was refused at RCPT).
    ASSERT_TRUE(smtp.waitForMessages(2));
    std::set<std::string> subjects;
    for (const auto& m : smtp.messages()) {
        const auto at = m.raw.find("Subject: ") + 9;
        subjects.insert(m.raw.substr(at, m.raw.find("\r\n", at) - at));
    }
    EXPECT_EQ(subjects, (std::set<std::string>{"pending", "bits 1 and 2"}));

    EXPECT_EQ(status(pending), 6);
    EXPECT_EQ(folderStatus(pending), 6);
    EXPECT_EQ(status(bits12), 7);
    EXPECT_EQ(status(sent), 6);
    EXPECT_EQ(status(failed), 10);
    EXPECT_EQ(status(old), 2);
    EXPECT_EQ(status(beforeRestore), 2);
    EXPECT_EQ(status(rejected), 10);
    EXPECT_EQ(folderStatus(rejected), 5);

    // Each outcome has its status document with the protocol, a status-info row and the
    // hash of the Message-ID the server received.
    for (const auto item : {pending, rejected}) {
        const auto doc = db_->value("SELECT D.BLOBDATA FROM VEXA$E_SHIPPING_ITEMS SI JOIN VEXA$E_SHIPPING_MS_STATUS_INFO "
                                    "S ON S.INCKEY = SI.SEND_STATUS_INFO_KEY JOIN DOCUMENTS D ON D.INCKEY = "
                                    "S.STATUS_INFO_DOCUMENTS_KEY WHERE SI.INCKEY = ? AND D.TYP = 98",
                                    {item})
                             .AsString();
        EXPECT_EQ(doc.rfind("SendResult: ", 0), 0u) << doc;
        EXPECT_FALSE(db_->value("SELECT MSG_ID_HASH FROM VEXA$E_SHIPPING_ITEMS WHERE INCKEY = ?", {item}).IsNull());
    }
    const std::string delivered = smtp.messages().at(0).raw;  // messages() returns a copy
    const auto idStart = delivered.find("Message-ID: ") + 12;
    const std::string messageId = delivered.substr(idStart, delivered.find("\r\n", idStart) - idStart);
    EXPECT_EQ(db_->value("SELECT COUNT(*) FROM VEXA$E_SHIPPING_ITEMS WHERE MSG_ID_HASH = HASH(CAST(? AS VARCHAR(998) "
                         "CHARACTER SET ISO8859_1))",
                         {messageId})
                  .AsInt64(),
              1);
    // LastItemSent names an item of the cycle, failed ones included.
    const auto last = test::readConnection(guid_)->GetLastItemSent();
    EXPECT_TRUE(last == pending || last == bits12 || last == rejected) << last;

    // A second cycle sends nothing again.
    runCycle();
    EXPECT_EQ(smtp.messages().size(), 2u);
}

TEST_F(SendWorker, ATestMessageGoesOnlyToTheAddressForSend) {
    auto& smtp = *smtp_;
    test::addSendAccount(*db_, 10, "127.0.0.1", smtp.port());
    const auto item = test::queueMail(
        *db_, 10,
        test::mailText("redirected", "real@example.org", "Cc: copy@example.org\r\nBcc: hidden@example.org\r\n"), 2,
        "real@example.org", "tester@example.org");
    runCycle();
    ASSERT_TRUE(smtp.waitForMessages(1));
    const auto m = smtp.messages().at(0);
    EXPECT_EQ(m.rcptTos, std::vector<std::string>{"tester@example.org"});
    EXPECT_EQ(m.raw.find("hidden@example.org"), std::string::npos);
    EXPECT_EQ(status(item), 6);
}

TEST_F(SendWorker, AnAccountWithoutServerIsLoggedAndTheNextAccountIsServed) {
    auto& smtp = *smtp_;
    test::addSendAccount(*db_, 10, "", smtp.port());
    test::addSendAccount(*db_, 11, "127.0.0.1", smtp.port());
    const auto broken = test::queueMail(*db_, 10, test::mailText("no server"));
    const auto good = test::queueMail(*db_, 11, test::mailText("served"));
    runCycle();
    EXPECT_EQ(status(broken), 2);
    EXPECT_EQ(status(good), 6);
    EXPECT_EQ(test::logLines(sandbox_, {"Exception raised while sending mail",
                                        "Error: Empty or invalid value for the Server parameter!",
                                        "EVexaMailServiceServiceException"})
                  .size(),
              1u);
}

TEST_F(SendWorker, ADatabaseThatTakesNoOutcomeEndsTheAccountAfterTwoMails) {
    auto& smtp = *smtp_;
    test::addSendAccount(*db_, 10, "127.0.0.1", smtp.port());
    const auto first = test::queueMail(*db_, 10, test::mailText("first"));
    const auto second = test::queueMail(*db_, 10, test::mailText("second"));
    const auto third = test::queueMail(*db_, 10, test::mailText("third"));
    // No outcome can be stored, however often it is tried.
    db_->exec("CREATE EXCEPTION E_NO_OUTCOME 'no outcome for any item'");
    db_->exec(
        "CREATE TRIGGER T_NO_OUTCOME FOR VEXA$E_SHIPPING_ITEMS BEFORE UPDATE AS BEGIN IF (NEW.STATUS <> "
        "OLD.STATUS) THEN EXCEPTION E_NO_OUTCOME; END");

    runCycle();

    // One mail without a record may be the mail's fault; a second in a row is the
    // database's: the third, whose envelope was under way meanwhile, is held back and
    // stays queued.
    ASSERT_TRUE(smtp.waitForMessages(2));
    EXPECT_EQ(smtp.messages().size(), 2u);
    EXPECT_EQ(status(first), 2);
    EXPECT_EQ(status(second), 2);
    EXPECT_EQ(status(third), 2);
    // Both are named, and one entry says why the connection sends no more.
    for (const auto item : {first, second})
        EXPECT_EQ(test::logLines(sandbox_, {"The outcome of shipping item " + std::to_string(item) +
                                            " could not be stored; the mail is not sent again"})
                      .size(),
                  1u)
            << sandbox_.eventLog();
    EXPECT_EQ(test::logLines(sandbox_, {"The outcomes of shipping items " + std::to_string(first) + ", " +
                                        std::to_string(second) + " could not be stored",
                                        "no further mail of this connection is sent in this cycle"})
                  .size(),
              1u)
        << sandbox_.eventLog();
    EXPECT_TRUE(test::logLines(sandbox_, {"Exception raised while sending mail"}).empty());
}

// The envelope is taken from the header as the server will read it: a bare CR, a bare LF
// and CR LF each end a header line, as each does on the wire. A header value holding a
// bare CR is two header lines, so a "Bcc" behind it is a recipient of the envelope and
// leaves the header like any other; a message with CR line ends only has its recipients.
// A field with blanks before its colon is that field: its addresses, its removal, its
// Message-ID.
TEST_F(SendWorker, TheEnvelopeAndTheHeaderOnTheWireAgreeWhateverTheLineEnds) {
    struct Case {
        std::string subject;
        std::string raw;
        std::vector<std::string> recipients;
    };
    const std::vector<Case> cases = {
        {"a", "From: App <app@example.org>\r\nTo: to@example.org\r\nSubject: a\rBcc: x@example.org\r\n\r\nbody\r\n",
         {"to@example.org", "x@example.org"}},
        {"cr only", "From: App <app@example.org>\rTo: to@example.org\rCc: cc@example.org\rSubject: cr only\r\rbody\r",
         {"cc@example.org", "to@example.org"}},
        {"lf only", "From: App <app@example.org>\nTo: to@example.org\nSubject: lf only\rBcc: y@example.org\n\nbody\n",
         {"to@example.org", "y@example.org"}},
        // Continuations are joined with their blank, wherever the fold comes.
        {"folded", "From: App <app@example.org>\r\nTo: a@example.org,\r\n b@example.org\r\nCc:\r\n\tc@example.org\r\n"
                   "Bcc: d@example.org,\r\n e@example.org\r\nSubject: folded\r\n\r\nbody\r\n",
         {"a@example.org", "b@example.org", "c@example.org", "d@example.org", "e@example.org"}},
        {"blanks before the colon",
         "From: App <app@example.org>\r\nTo : a@example.org\r\nCc\t: c@example.org\r\nBcc : blind@example.org\r\n"
         "Comments : x\r\nMessage-ID : <blank-colon@example.org>\r\nSubject: blanks before the colon\r\n\r\nbody\r\n",
         {"a@example.org", "blind@example.org", "c@example.org"}},
    };
    // The name of a header line as a reader takes it: up to the blanks before its colon.
    const auto fieldName = [](const std::string& line) {
        std::string name = line.substr(0, line.find(':'));
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        return name;
    };
    auto& smtp = *smtp_;
    test::addSendAccount(*db_, 10, "127.0.0.1", smtp.port());
    std::vector<std::int64_t> items;
    for (const auto& c : cases) items.push_back(test::queueMail(*db_, 10, c.raw));

    runCycle();

    ASSERT_TRUE(smtp.waitForMessages(cases.size())) << sandbox_.eventLog();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].subject);
        EXPECT_EQ(status(items[i]), 6);
        const auto messages = smtp.messages();
        const auto message = std::find_if(messages.begin(), messages.end(), [&](const auto& m) {
            return m.raw.find("\r\nSubject: " + cases[i].subject + "\r\n") != std::string::npos;
        });
        ASSERT_NE(message, messages.end());
        auto rcpts = message->rcptTos;
        std::sort(rcpts.begin(), rcpts.end());
        EXPECT_EQ(rcpts, cases[i].recipients);
        const std::string header = message->raw.substr(0, message->raw.find("\r\n\r\n") + 2);
        EXPECT_EQ(header.find("e@example.org"), std::string::npos) << header;
        EXPECT_EQ(header.find("blind@example.org"), std::string::npos) << header;
        // Every line of the header the server got is a field or the continuation of one;
        // no Bcc among them, and one Message-ID.
        int messageIds = 0;
        for (std::size_t at = 0, end; at < header.size(); at = end + 2) {
            end = header.find("\r\n", at);
            const std::string line = header.substr(at, end - at);
            EXPECT_TRUE(line.find(':') != std::string::npos || line.starts_with(' ') || line.starts_with('\t'))
                << line;
            if (line.starts_with(' ') || line.starts_with('\t')) continue;
            EXPECT_NE(fieldName(line), "bcc") << header;
            messageIds += fieldName(line) == "message-id";
        }
        EXPECT_EQ(messageIds, 1) << header;
    }
    // The Message-ID written with a blank before its colon is the mail's own.
    const std::string blankColonId = "<blank-colon@example.org>";
    EXPECT_EQ(db_->value("SELECT COUNT(*) FROM VEXA$E_SHIPPING_ITEMS WHERE INCKEY = ? AND MSG_ID_HASH = "
                         "HASH(CAST(? AS VARCHAR(998) CHARACTER SET ISO8859_1))",
                         {items.back(), blankColonId})
                  .AsInt64(),
              1);
}

// A header line that is neither a field nor a continuation, or a NUL in the header, reads
// one way here and another at the recipient's server (an address glued to the one before
// it, a line of its own): the mail fails and nothing of it goes out, a test message too.
TEST_F(SendWorker, AMalformedHeaderFailsTheMailAndNothingOfItGoesOut) {
    using namespace std::string_literals;
    struct Case {
        std::string what;
        std::string raw;
        std::string addressForSend;
    };
    const std::string from = "From: App <app@example.org>\r\n";
    const std::vector<Case> cases = {
        {"domain line", from + "To: boss@company.example\r\n.attacker.example\r\nSubject: x\r\n\r\nbody\r\n", ""},
        {"address line", from + "To: a@mail.example\r\nfoo bar <hidden7@x.example>\r\nSubject: x\r\n\r\nbody\r\n", ""},
        {"command behind a bare CR",
         "From: App <app@example.org>\nTo: a@mail.example\rRCPT TO:<evil3@x.example>\nSubject: x\n\nbody\n", ""},
        {"under Cc", from + "To: a@mail.example\r\nCc: boss@company.example\r\n.attacker.example\r\n\r\nbody\r\n", ""},
        {"NUL in an address", from + "To: a\0b@x.example\r\n\r\nbody\r\n"s, ""},
        {"NUL in a continuation", from + "To: a@mail.example,\r\n \0b@x.example\r\n\r\nbody\r\n"s, ""},
        // Blanks may stand before the colon, not inside the name; the name is US-ASCII.
        {"blank inside a name", from + "To: a@mail.example\r\nB cc: hidden@x.example\r\n\r\nbody\r\n", ""},
        {"name outside US-ASCII", from + "To: a@mail.example\r\nB\xc3\xa7" "c : hidden@x.example\r\n\r\nbody\r\n", ""},
        {"NUL before the colon", from + "To: a@mail.example\r\nBcc \0: hidden@x.example\r\n\r\nbody\r\n"s, ""},
        {"test message", from + "To: boss@company.example\r\n.attacker.example\r\n\r\nbody\r\n", "tester@example.org"},
    };
    auto& smtp = *smtp_;
    test::addSendAccount(*db_, 10, "127.0.0.1", smtp.port());
    std::vector<std::int64_t> items;
    for (const auto& c : cases)
        items.push_back(test::queueMail(*db_, 10, c.raw, 2, "to@example.org",
                                        c.addressForSend.empty() ? "to@example.org" : c.addressForSend));
    const auto fine = test::queueMail(*db_, 10, test::mailText("fine"));

    runCycle();

    ASSERT_TRUE(smtp.waitForMessages(1));
    const auto messages = smtp.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].raw.find("Subject: fine"), std::string::npos);
    EXPECT_EQ(messages[0].rcptTos, std::vector<std::string>{"to@example.org"});
    EXPECT_EQ(status(fine), 6);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(status(items[i]), 10);
        const auto doc = db_->value("SELECT D.BLOBDATA FROM VEXA$E_SHIPPING_ITEMS SI JOIN VEXA$E_SHIPPING_MS_STATUS_INFO "
                                    "S ON S.INCKEY = SI.SEND_STATUS_INFO_KEY JOIN DOCUMENTS D ON D.INCKEY = "
                                    "S.STATUS_INFO_DOCUMENTS_KEY WHERE SI.INCKEY = ? AND D.TYP = 98",
                                    {items[i]})
                             .AsString();
        EXPECT_NE(doc.find("malformed header line"), std::string::npos) << doc;
        EXPECT_EQ(doc.find("C: RCPT"), std::string::npos) << doc;
    }
}

TEST_F(SendWorker, ShippingItemStateChecksItsValueAndIgnoresUnknownItems) {
    db_->close();
    TIBDatabase db;
    db.SetServerType("VEXAServer");
    db.SetDatabaseName(file_.name());
    db.Open();
    auto t = TDatabaseHelper::NewTransaction(db, true);
    try {
        SetShippingItemState(*t, 1, 16);
        FAIL() << "no exception";
    } catch (const EVexaMailServiceServiceException& e) {
        EXPECT_STREQ(e.what(), "Invalid Shipping items state value (16)!");
    }
    SetShippingItemState(*t, 999, 4);
    EXPECT_EQ(t->SelectValue("SELECT COUNT(*) FROM VEXA$E_SHIPPING_ITEMS").AsInt64(), 0);
    t->Commit();
}

TEST_F(SendWorker, LastItemSentIsOneRegistryValueAndNoSecretReachesTheLog) {
    auto& smtp = *smtp_;
    test::addSendAccount(*db_, 10, "127.0.0.1", smtp.port());
    test::changeConnection(guid_, [](IConnectionItem& c) { c.SetPassword("Db-Geheim-42"); });
    {
        auto settings = MailService_Common_Settings(false);
        settings->SetExtendedLogging(true);
        settings->Save();
    }
    // Embedded access ignores the password; the log must still hide it.
    const auto item = test::queueMail(*db_, 10, test::mailText("logged"));
    runCycle();
    EXPECT_EQ(status(item), 6);
    EXPECT_EQ(test::readConnection(guid_)->GetLastItemSent(), item);
    const std::string log = sandbox_.eventLog();
    EXPECT_EQ(log.find("Db-Geheim-42"), std::string::npos);
    EXPECT_NE(log.find("password=************"), std::string::npos);
    EXPECT_FALSE(test::logLines(sandbox_, {"Send message status info ", "ShippingItemKey"}).empty());
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

TEST_F(SendWorker, TheAccountsSessionLimitSplitsTheMailsIntoSessions) {
    auto& smtp = *smtp_;
    test::addSendAccount(*db_, 10, "127.0.0.1", smtp.port());
    db_->exec("UPDATE VEXA_MAND_EMAIL_ACCOUNTS SET OUTBOX_MAX_MSG_PER_SESSION = 2 WHERE INCKEY = 10");
    for (int i = 0; i < 5; ++i) test::queueMail(*db_, 10, test::mailText("limited " + std::to_string(i)));
    runCycle();
    ASSERT_TRUE(smtp.waitForMessages(5));
    std::map<int, int> perSession;
    for (const auto& m : smtp.messages()) ++perSession[m.session];
    EXPECT_EQ(perSession.size(), 3u);
    for (const auto& [session, count] : perSession) EXPECT_LE(count, 2) << session;
    EXPECT_EQ(db_->value("SELECT COUNT(*) FROM VEXA$E_SHIPPING_ITEMS WHERE STATUS = 6").AsInt64(), 5);
}

// The account's mails are read in batches but go in one call: with no session limit one
// connection serves them all.
TEST_F(SendWorker, OneSessionServesAnAccountsMailsAcrossBatches) {
    auto& smtp = *smtp_;
    test::addSendAccount(*db_, 10, "127.0.0.1", smtp.port());
    for (int i = 0; i < 502; ++i) test::queueMail(*db_, 10, test::mailText("mail " + std::to_string(i)));
    runCycle();
    ASSERT_TRUE(smtp.waitForMessages(502));
    std::set<int> sessions;
    for (const auto& m : smtp.messages()) sessions.insert(m.session);
    EXPECT_EQ(sessions, std::set<int>{1});
    EXPECT_EQ(db_->value("SELECT COUNT(*) FROM VEXA$E_SHIPPING_ITEMS WHERE STATUS = 6").AsInt64(), 502);
}

// Sessions of two, two mails refused: one final error for the account's pass.
TEST_F(SendWorker, TheFinalErrorComesOncePerAccountPass) {
    auto& smtp = *smtp_;
    test::addSendAccount(*db_, 10, "127.0.0.1", smtp.port());
    db_->exec("UPDATE VEXA_MAND_EMAIL_ACCOUNTS SET OUTBOX_MAX_MSG_PER_SESSION = 2 WHERE INCKEY = 10");
    for (int i = 0; i < 5; ++i) {
        const std::string to = i == 1 || i == 3 ? "nobody@example.org" : "to@example.org";
        test::queueMail(*db_, 10, test::mailText("limited " + std::to_string(i), to), 2, to);
    }
    runCycle();
    ASSERT_TRUE(smtp.waitForMessages(3));
    EXPECT_EQ(db_->value("SELECT COUNT(*) FROM VEXA$E_SHIPPING_ITEMS WHERE STATUS = 10").AsInt64(), 2);
    EXPECT_EQ(test::logLines(sandbox_, {"SendResult: 8"}).size(), 2u);
    EXPECT_EQ(test::logLines(sandbox_, {"Errors occurred while sending messages!"}).size(), 1u);
}

// Seven mails in batches of two (each batch read while the one before it goes out), with a
// fault the test sets up once the mails are queued; every mail goes once, in key order.
void sendsSevenInBatchesOfTwo(test::TestDb& aDb, test::SmtpServer& aSmtp, const TGUID& aGuid,
                              const std::function<void(const std::vector<std::int64_t>&)>& aFault,
                              const std::function<void()>& aRunCycle) {
    test::addSendAccount(aDb, 10, "127.0.0.1", aSmtp.port());
    aDb.exec("UPDATE VEXA_MAND_EMAIL_ACCOUNTS SET OUTBOX_MAX_MSG_PER_SESSION = 2 WHERE INCKEY = 10");
    std::vector<std::int64_t> keys;
    for (int i = 0; i < 7; ++i) keys.push_back(test::queueMail(aDb, 10, test::mailText("batch " + std::to_string(i))));
    aFault(keys);
    aRunCycle();
    ASSERT_TRUE(aSmtp.waitForMessages(7));
    std::vector<std::string> subjects;
    for (const auto& m : aSmtp.messages()) {
        const auto at = m.raw.find("Subject: ");
        subjects.push_back(m.raw.substr(at + 9, m.raw.find("\r\n", at) - at - 9));
    }
    EXPECT_EQ(subjects, (std::vector<std::string>{"batch 0", "batch 1", "batch 2", "batch 3", "batch 4", "batch 5",
                                                  "batch 6"}));
    EXPECT_EQ(aDb.value("SELECT COUNT(*) FROM VEXA$E_SHIPPING_ITEMS WHERE STATUS = 6").AsInt64(), 7);
    EXPECT_EQ(test::readConnection(aGuid)->GetLastItemSent(), keys.back());
}

TEST_F(SendWorker, BatchesReadAheadSendEveryMailOnceInKeyOrderWhenAStoreIsRolledBackMeanwhile) {
    batchSize_ = 2;
    sendsSevenInBatchesOfTwo(*db_, *smtp_, guid_, [&](const std::vector<std::int64_t>& keys) {
        // The fourth mail's first store fails once: the retry rolls back while the next
        // batch is being read (its cursor open).
        db_->exec("CREATE EXCEPTION E_ONCE 'the first store fails'");
        db_->exec("CREATE TRIGGER T_ONCE FOR VEXA$E_SHIPPING_ITEMS BEFORE UPDATE AS BEGIN IF (NEW.INCKEY = " +
                  std::to_string(keys[3]) +
                  " AND RDB$GET_CONTEXT('USER_SESSION', 'FAILED') IS NULL) THEN BEGIN "
                  "RDB$SET_CONTEXT('USER_SESSION', 'FAILED', '1'); EXCEPTION E_ONCE; END END");
    }, [&] { runCycle(); });
}

TEST_F(SendWorker, ABatchWhoseReadAheadFailsIsReadAgainWhole) {
    batchSize_ = 2;
    sendsSevenInBatchesOfTwo(*db_, *smtp_, guid_, [&](const std::vector<std::int64_t>&) {
        // The sixth mail's message cannot be read the first time it is asked for: that is
        // while its batch is read ahead.
        db_->exec("CREATE EXCEPTION E_ONCE 'the first read fails'");
        db_->exec("ALTER PROCEDURE DOCUMENT_GETDATA (DOCUMENTS_KEY VEXA_BIGINT) RETURNS (BLOBDATA VEXA_BINARY) AS "
                  "BEGIN FOR SELECT D.BLOBDATA FROM DOCUMENTS D WHERE D.INCKEY = :DOCUMENTS_KEY INTO :BLOBDATA DO "
                  "BEGIN IF (CAST(BLOBDATA AS VARCHAR(8000)) CONTAINING 'batch 5' AND "
                  "RDB$GET_CONTEXT('USER_SESSION', 'FAILED') IS NULL) THEN BEGIN "
                  "RDB$SET_CONTEXT('USER_SESSION', 'FAILED', '1'); EXCEPTION E_ONCE; END SUSPEND; END END");
    }, [&] { runCycle(); });
}

}  // namespace
}  // namespace vexa
