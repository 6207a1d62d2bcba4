// A send worker killed with SIGKILL in the middle of a cycle and started again: every
// queued mail reaches the server, and at most the one mail in hand per account goes out
// twice (each outcome is committed as soon as it is stored).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "mailservice/workers/SendWorkerThread.h"
#include "tests/mailservice/workers/WorkerTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TempDir.h"

namespace vexa {
namespace {

constexpr const char* kChildDatabase = "VEXA_SEND_WORKER_CHILD_DB";
constexpr const char* kChildConnection = "VEXA_SEND_WORKER_CHILD_GUID";
constexpr int kAccounts = 2;
constexpr int kMailsPerAccount = 100;

std::int64_t pendingMails(const std::string& database) {
    test::TestDb db(database);
    return db.value("SELECT COUNT(*) FROM VEXA$E_SHIPPING_ITEMS WHERE STATUS = 2").AsInt64();
}

// The child process: runs send cycles until nothing is left to send. No test of its own
// (DISABLED_: left out of the test list); the crash test runs it, and it skips when run
// any other way.
TEST(SendWorkerCrashChild, DISABLED_RunsCyclesUntilTheQueueIsEmpty) {
    const char* database = std::getenv(kChildDatabase);
    const char* connection = std::getenv(kChildConnection);
    if (!database || !connection) GTEST_SKIP() << "only run by the crash test";
    test::TestService service;
    for (int cycle = 0; cycle < 20 && pendingMails(database) > 0; ++cycle) {
        auto worker = std::make_shared<TVEXA_MailService_Send_WorkerThread>(&service, StringToGuid(connection));
        worker->RunCycle();
    }
    EXPECT_EQ(pendingMails(database), 0);
}

TEST(SendWorkerCrash, AKilledWorkerLosesNoMailAndRepeatsAtMostOnePerAccount) {
    test::TempDir dir("vexa-crash");
    test::SmtpServer smtp(dir.path());
    test::Sandbox sandbox;
    test::FirebirdTestDatabase file;
    std::map<std::string, int> accountOf;  // subject -> account
    {
        test::TestDb db(file.name());
        db.exec("INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, PARAMETER_SET) VALUES (1, ?)",
                {std::string(test::kSmtpParameterSet)});
        for (int account = 1; account <= kAccounts; ++account) {
            test::addSendAccount(db, account, "127.0.0.1", smtp.port());
            for (int i = 0; i < kMailsPerAccount; ++i) {
                const std::string subject = "crash-" + std::to_string(account) + "-" + std::to_string(i);
                test::queueMail(db, account, test::mailText(subject));
                accountOf[subject] = account;
            }
        }
    }
    const TGUID guid = test::registerConnection(file.name());
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::vector<std::string> argv = {"/usr/bin/env",
                                           std::string(kChildDatabase) + "=" + file.name(),
                                           std::string(kChildConnection) + "=" + GuidToString(guid),
                                           self,
                                           "--gtest_filter=SendWorkerCrashChild.*",
                                           "--gtest_also_run_disabled_tests"};
    {
        test::ChildProcess first(argv, (dir / "first.log").string());
        ASSERT_TRUE(smtp.waitForMessages(60, std::chrono::seconds(60))) << test::readFile(dir / "first.log");
        ::kill(first.pid(), SIGKILL);
        EXPECT_EQ(first.wait(std::chrono::seconds(10)), test::ExitStatus::Signaled(SIGKILL));
    }
    const std::size_t beforeRestart = smtp.messages().size();
    EXPECT_LT(beforeRestart, static_cast<std::size_t>(kAccounts * kMailsPerAccount)) << "killed too late";
    {
        test::ChildProcess second(argv, (dir / "second.log").string());
        EXPECT_EQ(second.wait(std::chrono::seconds(120)), 0) << test::readFile(dir / "second.log");
    }

    std::map<std::string, int> received;
    for (const auto& m : smtp.messages()) {
        const auto at = m.raw.find("Subject: ") + 9;
        ++received[m.raw.substr(at, m.raw.find("\r\n", at) - at)];
    }
    std::map<int, int> repeatedPerAccount;
    for (const auto& [subject, account] : accountOf) {
        EXPECT_GE(received[subject], 1) << subject << " never reached the server";
        EXPECT_LE(received[subject], 2) << subject;
        if (received[subject] > 1) ++repeatedPerAccount[account];
    }
    for (const auto& [account, repeated] : repeatedPerAccount) EXPECT_LE(repeated, 1) << "account " << account;
    EXPECT_EQ(pendingMails(file.name()), 0);
}

}  // namespace
}  // namespace vexa
