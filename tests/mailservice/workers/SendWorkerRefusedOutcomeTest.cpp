// The send main thread and its workers (as the running service has them) against a
// database that takes no outcome of a sent mail, or refuses one item only: what goes out
// while the database refuses, what the stop says, and what a restart sends once the
// database takes outcomes again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "mailservice/workers/MailServiceMainThreads.h"
#include "mailservice/workers/SendWorkerThread.h"
#include "mailservice/workers/UnrecordedOutcomes.h"
#include "tests/mailservice/workers/WorkerTestSupport.h"
#include "tests/support/ScriptedReplyServer.h"
#include "tests/support/ScriptedSmtpServer.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using test::TestDb;

std::string subjectOf(const std::string& aRaw) {
    const auto at = aRaw.find("Subject: ");
    return at == std::string::npos ? std::string() : aRaw.substr(at + 9, aRaw.find("\r\n", at) - at - 9);
}

enum class Refusal { ReadOnly, OneItem };

struct RefusalCase {
    const char* name;
    Refusal refusal;
    int accounts;
    int mailsPerAccount;
};

void PrintTo(const RefusalCase& aCase, std::ostream* aOut) { *aOut << aCase.name; }

class SendWorkerRefusedOutcome : public ::testing::TestWithParam<RefusalCase> {
  protected:
    void SetUp() override {
        db_.emplace(file_.name());
        db_->exec("INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, PARAMETER_SET) VALUES (1, ?)",
                  {std::string(test::kSmtpParameterSet)});
        guid_ = test::registerConnection(file_.name());
        auto settings = MailService_Common_Settings(false);
        settings->SetMainThreadIntervalMSec(100);
        // Each cycle's database connection leaves an entry: the test counts cycles by them.
        settings->SetExtendedLogging(true);
        settings->Save();
    }

    void gfix(const std::string& aMode) {
        db_->close();
        const std::string command = "gfix -mode " + aMode + " -user SYSDBA '" + file_.name() + "' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        db_.emplace(file_.name());
    }

    std::size_t cycles() const {
        return test::logLines(sandbox_, {"TVEXA_MailService_Send_WorkerThread is creating a DB Connection"}).size() /
               2;  // the gate's connection and the cycle's
    }

    // The service's send side from its start to its stop; aUntil is asked between waits.
    void runService(const std::function<bool()>& aUntil) {
        db_->close();
        auto main = NewSendMainThread(&service_);
        main->Start();
        const bool reached = test::waitUntil(aUntil, 90s);
        EXPECT_TRUE(main->Stop(30s));
        EXPECT_TRUE(reached) << sandbox_.eventLog();
        db_.emplace(file_.name());
    }

    std::int64_t status(std::int64_t aItem) {
        return db_->value("SELECT STATUS FROM VEXA$E_SHIPPING_ITEMS WHERE INCKEY = ?", {aItem}).AsInt64();
    }

    test::Sandbox sandbox_;
    test::TestService service_;
    test::FirebirdTestDatabase file_;
    std::optional<TestDb> db_;
    TGUID guid_{};
};

TEST_P(SendWorkerRefusedOutcome, TheRefusalCostsAtMostTwoMailsAndTheStopNamesThem) {
    const RefusalCase& c = GetParam();
    test::ScriptedSmtpServer smtp({});
    std::map<std::string, std::int64_t> items;  // subject -> item
    for (int account = 1; account <= c.accounts; ++account) {
        test::addSendAccount(*db_, account, "127.0.0.1", smtp.port());
        for (int i = 0; i < c.mailsPerAccount; ++i) {
            const std::string subject = "mail " + std::to_string(account) + "-" + std::to_string(i);
            items[subject] = test::queueMail(*db_, account, test::mailText(subject));
        }
    }
    const std::int64_t refused = items["mail 1-1"];
    if (c.refusal == Refusal::ReadOnly) {
        gfix("read_only");
    } else {
        db_->exec("CREATE EXCEPTION E_NO_CHANGE 'this item takes no change'");
        db_->exec("CREATE TRIGGER T_NO_CHANGE FOR VEXA$E_SHIPPING_ITEMS BEFORE UPDATE AS BEGIN IF (OLD.INCKEY = " +
                  std::to_string(refused) + ") THEN EXCEPTION E_NO_CHANGE; END");
    }
    auto delivered = [&] {
        std::map<std::string, int> count;
        for (const auto& data : smtp.dataPhases()) ++count[subjectOf(data)];
        return count;
    };

    runService([&] { return cycles() >= 3; });

    const auto first = delivered();
    std::vector<std::int64_t> unrecorded;
    for (const auto& [subject, item] : items)
        if (first.count(subject) && status(item) == 2) unrecorded.push_back(item);
    if (c.refusal == Refusal::ReadOnly) {
        EXPECT_LE(smtp.dataPhases().size(), 2u) << sandbox_.eventLog();
        EXPECT_GE(test::logLines(sandbox_, {"no further mail of this connection is sent in this cycle"}).size(), 1u);
    } else {
        // Only that item's record is refused: every mail went once, the others are recorded.
        EXPECT_EQ(smtp.dataPhases().size(), items.size());
        for (const auto& [subject, item] : items) EXPECT_EQ(status(item), item == refused ? 2 : 6) << subject;
        EXPECT_TRUE(test::logLines(sandbox_, {"no further mail"}).empty()) << sandbox_.eventLog();
    }
    // Each mail without a record is named once as it happens, and once more at the stop.
    std::string named;
    for (const std::int64_t item : unrecorded) {
        EXPECT_EQ(test::logLines(sandbox_, {"The outcome of shipping item " + std::to_string(item) +
                                            " could not be stored; the mail is not sent again"})
                      .size(),
                  1u)
            << item;
        named += (named.empty() ? "" : ", ") + std::to_string(item);
    }
    EXPECT_FALSE(unrecorded.empty());
    EXPECT_EQ(test::logLines(sandbox_, {"shipping item", named + " could not be stored:", "after a restart"}).size(), 1u)
        << sandbox_.eventLog();

    // The database takes outcomes again; the service starts anew.
    if (c.refusal == Refusal::ReadOnly) gfix("read_write");
    else db_->exec("DROP TRIGGER T_NO_CHANGE");
    runService([&] {
        TestDb db(file_.name());
        return db.value("SELECT COUNT(*) FROM VEXA$E_SHIPPING_ITEMS WHERE STATUS <> 6").AsInt64() == 0;
    });

    const auto after = delivered();
    for (const auto& [subject, item] : items) {
        EXPECT_EQ(status(item), 6) << subject;
        // Only a mail whose outcome the first run could not store goes twice.
        const bool again = std::count(unrecorded.begin(), unrecorded.end(), item) > 0;
        EXPECT_EQ(after.count(subject) ? after.at(subject) : 0, again ? 2 : 1) << subject;
    }
}

// Mails that failed (a peer that closes before its greeting) in a database that takes no
// outcome: the halt names the items the database refused, and the stop does not say they
// went out.
TEST_F(SendWorkerRefusedOutcome, KeptFailuresAreNotToldAsSent) {
    test::ScriptedReplyServer silent([](test::ScriptedPeer&) {});
    test::addSendAccount(*db_, 1, "127.0.0.1", silent.port());
    std::vector<std::int64_t> items;
    for (int i = 0; i < 3; ++i) items.push_back(test::queueMail(*db_, 1, test::mailText("never " + std::to_string(i))));
    gfix("read_only");

    runService([&] { return cycles() >= 2; });

    const std::string halted = std::to_string(items[0]) + ", " + std::to_string(items[1]);
    EXPECT_FALSE(test::logLines(sandbox_, {"The outcomes of shipping items " + halted + " could not be stored:",
                                           "the database refused the outcome of each of them"})
                     .empty())
        << sandbox_.eventLog();
    EXPECT_EQ(test::logLines(sandbox_, {"The outcomes of shipping items " + halted,
                                        "could not be stored: these mails were not delivered and will be tried "
                                        "again after a restart"})
                  .size(),
              1u)
        << sandbox_.eventLog();
    EXPECT_TRUE(test::logLines(sandbox_, {"went out"}).empty()) << sandbox_.eventLog();
}

INSTANTIATE_TEST_SUITE_P(, SendWorkerRefusedOutcome,
                         ::testing::Values(RefusalCase{"ReadOnlyOneAccount", Refusal::ReadOnly, 1, 6},
                                           RefusalCase{"ReadOnlyTwoAccounts", Refusal::ReadOnly, 2, 3},
                                           RefusalCase{"OneItemRefused", Refusal::OneItem, 1, 6}),
                         [](const auto& aInfo) { return std::string(aInfo.param.name); });

}  // namespace
}  // namespace vexa
