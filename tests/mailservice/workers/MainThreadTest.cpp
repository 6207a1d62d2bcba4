// The worker gate, the main threads' worker table and the running bits, with real
// databases and the registry sandbox.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "mailservice/workers/MailServiceMainThreads.h"
#include "mailservice/workers/ReceiveWorkerThread.h"
#include "mailservice/workers/SendWorkerThread.h"
#include "mailservice/settings/RestingTime.h"
#include "tests/mailservice/workers/WorkerTestSupport.h"
#include "tests/support/ScriptedSmtpServer.h"

namespace vexa {
namespace {

using Main = TVEXA_MailService_SendAndReceive_MainThread;

std::shared_ptr<Main> sendMainThread(platform::Service* service) { return NewSendMainThread(service); }

class Workers : public ::testing::Test {
  protected:
    void SetUp() override {
        auto settings = MailService_Common_Settings(false);
        settings->SetMainThreadIntervalMSec(100);
        settings->Save();
    }
    test::Sandbox sandbox_;
    test::TestService service_;
};

TEST_F(Workers, TheGateFollowsTheConnectionAndTheDatabaseSwitch) {
    test::FirebirdTestDatabase file;
    const TGUID guid = test::registerConnection(file.name());
    auto worker = std::make_shared<TVEXA_MailService_Send_WorkerThread>(&service_, guid);
    EXPECT_TRUE(worker->CanExecute());

    struct Case {
        const char* what;
        std::function<void(IConnectionItem&)> change;
        bool open;
    };
    const std::vector<Case> cases = {
        {"restore lock", [](IConnectionItem& c) { c.SetLockCount(1); }, false},
        {"unlocked", [](IConnectionItem& c) { c.SetLockCount(0); }, true},
        {"broker name without port", [](IConnectionItem& c) { c.SetBrokerServerName("broker"); }, true},
        {"broker name and port", [](IConnectionItem& c) { c.SetBrokerServerPort(4711); }, false},
        {"no broker", [](IConnectionItem& c) { c.SetBrokerServerName(""); }, true},
        {"resting all day",
         [](IConnectionItem& c) {
             auto period = c.GetRestingPeriods().AddItem();
             period->SetDays(0xFF);
             period->SetStartTime(0);
             period->SetEndTime(0);
         },
         false},
        {"not resting", [](IConnectionItem& c) { c.GetRestingPeriods().Clear(); }, true},
    };
    for (const auto& c : cases) {
        test::changeConnection(guid, c.change);
        EXPECT_EQ(worker->CanExecute(), c.open) << c.what;
    }

    // The database's switch: off, NULL, missing (one warning while it stays closed), on.
    file.isql("UPDATE VEXA$DBINFO SET V_BOOLEAN = FALSE WHERE PROPERTY = 'use_mailservice'; COMMIT;");
    EXPECT_FALSE(worker->CanExecute());
    file.isql("UPDATE VEXA$DBINFO SET V_BOOLEAN = NULL WHERE PROPERTY = 'use_mailservice'; COMMIT;");
    EXPECT_FALSE(worker->CanExecute());
    file.isql("DELETE FROM VEXA$DBINFO WHERE PROPERTY = 'use_mailservice'; COMMIT;");
    EXPECT_FALSE(worker->CanExecute());
    EXPECT_EQ(test::logLines(sandbox_, {"gate stays closed"}).size(), 1u);
    file.isql("INSERT INTO VEXA$DBINFO (PROPERTY, V_BOOLEAN) VALUES ('use_mailservice', TRUE); COMMIT;");
    EXPECT_TRUE(worker->CanExecute());

    // A connection that is gone keeps the gate closed.
    {
        auto settings = MailService_Common_Settings(false);
        settings->GetConnections().DeleteConnection(settings->GetConnections().ItemByGUID(guid));
        settings->Save();
    }
    EXPECT_FALSE(worker->CanExecute());
}

TEST_F(Workers, TheMainThreadServesEachConnectionOnceAndStopsWithinItsBound) {
    test::FirebirdTestDatabase first, second;
    const TGUID a = test::registerConnection(first.name(), 1);
    const TGUID b = test::registerConnection(second.name(), 1);
    // The process's first attach starts the embedded engine (seconds on a loaded machine),
    // and a worker inside an attach cannot stop: that cost is paid here, not in the bound.
    test::TestDb(first.name()).close();
    auto main = sendMainThread(&service_);
    auto receiving = NewReceiveMainThread(&service_);
    main->Start();
    receiving->Start();

    auto bit = [](const TGUID& g) { return test::readConnection(g)->GetState() & ConnectionStateSendWorker; };
    auto receiveBit = [](const TGUID& g) {
        return test::readConnection(g)->GetState() & ConnectionStateReceiveWorker;
    };
    ASSERT_TRUE(test::waitUntil([&] {
        return main->WorkerThreads().Count() == 2 && receiving->WorkerThreads().Count() == 2 && bit(a) && bit(b) &&
               receiveBit(a) && receiveBit(b);
    }));
    EXPECT_TRUE(MailService_Common_Settings(true)->GetMailServiceRunning());
    EXPECT_EQ(test::logLines(sandbox_, {"starting thread for connection id"}).size(), 4u);

    // A restore lock takes the connection out: its worker ends and its bit goes.
    test::changeConnection(a, [](IConnectionItem& c) { c.SetLockCount(1); });
    EXPECT_TRUE(test::waitUntil([&] { return main->WorkerThreads().Count() == 1 && !bit(a); }));

    EXPECT_TRUE(main->Stop(std::chrono::seconds(10)));
    EXPECT_TRUE(receiving->Stop(std::chrono::seconds(10)));
    EXPECT_EQ(bit(b), 0);
    EXPECT_EQ(receiveBit(b), 0);
    EXPECT_FALSE(MailService_Common_Settings(true)->GetMailServiceRunning());
    // Once per main thread that had workers.
    EXPECT_EQ(test::logLines(sandbox_, {"terminating all running threads"}).size(), 2u);
}

// Two connections naming one database (server and file) get one send worker: every mail
// goes once, and one warning names both connections however many passes see them.
TEST_F(Workers, TwoConnectionsOnOneDatabaseSendEachMailOnce) {
    test::ScriptedSmtpServer smtp({});
    test::FirebirdTestDatabase file;
    test::TestDb db(file.name());
    db.exec("INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, PARAMETER_SET) VALUES (1, ?)",
            {std::string(test::kSmtpParameterSet)});
    test::addSendAccount(db, 10, "127.0.0.1", smtp.port());
    for (int i = 0; i < 200; ++i) test::queueMail(db, 10, test::mailText("mail " + std::to_string(i)));
    const TGUID a = test::registerConnection(file.name(), 0);
    const TGUID b = test::registerConnection(file.name(), 0);
    auto main = sendMainThread(&service_);
    main->Start();

    const bool allSent = test::waitUntil(
        [&] { return db.value("SELECT COUNT(*) FROM VEXA$E_SHIPPING_ITEMS WHERE STATUS <> 6").AsInt64() == 0; },
        std::chrono::seconds(120), std::chrono::milliseconds(50));
    // A few more passes of the main thread, which must neither start a second worker nor
    // warn again.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(main->WorkerThreads().Count(), 1u);
    EXPECT_TRUE(main->Stop(std::chrono::seconds(20)));
    ASSERT_TRUE(allSent) << sandbox_.eventLog();

    std::map<std::string, int> delivered;
    for (const auto& data : smtp.dataPhases()) {
        const auto at = data.find("Subject: ") + 9;
        ++delivered[data.substr(at, data.find("\r\n", at) - at)];
    }
    EXPECT_EQ(delivered.size(), 200u);
    for (const auto& [subject, count] : delivered) EXPECT_EQ(count, 1) << subject;
    EXPECT_EQ(test::logLines(sandbox_, {"names the same database", GuidToString(a), GuidToString(b)}).size(), 1u)
        << sandbox_.eventLog();
}

// A worker whose cycle runs on for a while after a terminate request, as a worker does
// with the mail in hand.
class SlowWorker : public TVEXA_MailService_SendAndReceive_CustomWorkerThread {
  public:
    using TVEXA_MailService_SendAndReceive_CustomWorkerThread::TVEXA_MailService_SendAndReceive_CustomWorkerThread;
    std::string ClassName() const override { return "SlowWorker"; }

  protected:
    void InternalExecute() override { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }
};

TEST_F(Workers, StopWaitsForWorkersRemovedBeforeAsWell) {
    test::FirebirdTestDatabase file;
    const TGUID guid = test::registerConnection(file.name(), 1);
    std::mutex lock;
    std::vector<TVEXA_MailService_WorkerThreadPtr> created;
    auto main = std::make_shared<Main>(&service_, "SlowWorker", [&](platform::Service* aService, const TGUID& aGUID) {
        auto worker = std::make_shared<SlowWorker>(aService, aGUID);
        std::lock_guard<std::mutex> guard(lock);
        created.push_back(worker);
        return worker;
    });
    main->Start();
    ASSERT_TRUE(test::waitUntil([&] { return main->WorkerThreads().Count() == 1; }));
    // The connection leaves: its worker is terminated mid-cycle and leaves the table.
    test::changeConnection(guid, [](IConnectionItem& c) { c.SetLockCount(1); });
    ASSERT_TRUE(test::waitUntil([&] { return main->WorkerThreads().Count() == 0; }));

    EXPECT_TRUE(main->Stop(std::chrono::seconds(10)));
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_FALSE(created.empty());
    for (const auto& worker : created) EXPECT_TRUE(worker->Finished());
}

TEST_F(Workers, AWorkerWhoseCycleFailsLeavesTheTableAndIsReplaced) {
    test::FirebirdTestDatabase file;
    file.isql("DROP TABLE VEXA$EMAIL_ACCOUNT_DOMAINS; COMMIT;");  // the account query cannot run
    const TGUID guid = test::registerConnection(file.name(), 0);
    auto main = sendMainThread(&service_);
    main->Start();
    EXPECT_TRUE(test::waitUntil(
        [&] { return test::logLines(sandbox_, {"starting thread for connection id"}).size() >= 2; }));
    EXPECT_FALSE(test::logLines(sandbox_, {"Exception raised in TVEXA_MailService_Send_WorkerThread.InternalExecute"})
                     .empty());
    EXPECT_TRUE(main->Stop(std::chrono::seconds(10)));
    EXPECT_EQ(test::readConnection(guid)->GetState() & ConnectionStateSendWorker, 0);
}

// A thread whose gate the test opens and closes; it counts the gate's tests and its cycles.
class GatedThread : public TVexa_MailService_CustomThread {
  public:
    using TVexa_MailService_CustomThread::TVexa_MailService_CustomThread;
    std::atomic<bool> open{false};
    std::atomic<int> tests{0}, cycles{0};

  protected:
    std::int64_t GetInterval() override { return 0; }
    bool CanExecute() override {
        ++tests;
        return open && !Terminated();
    }
    void InternalExecute() override { ++cycles; }
};

TEST_F(Workers, WithIntervalZeroCyclesWithWorkFollowAtOnceAndAClosedGateWaitsOneStep) {
    auto thread = std::make_shared<GatedThread>(&service_);
    thread->open = true;
    thread->Start();
    // A pause of one step per cycle would take ten seconds for these.
    EXPECT_TRUE(test::waitUntil([&] { return thread->cycles >= 20; }, std::chrono::seconds(5)));

    thread->open = false;
    const int before = thread->tests;
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const int tests = thread->tests - before;
    const auto window = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // One test per 500 ms step, the one in progress and the first closed one besides.
    EXPECT_LE(tests, window.count() / 500 + 2) << "gate tests in " << window.count() << " ms";
    thread->Terminate();
    EXPECT_TRUE(thread->WaitFor(std::chrono::seconds(5)));
}

double processCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

TEST_F(Workers, WorkersWithIntervalZeroInAnAllDayRestPeriodUseAlmostNoCpu) {
    test::FirebirdTestDatabase file;
    const TGUID guid = test::registerConnection(file.name(), 0);
    test::changeConnection(guid, [](IConnectionItem& c) {
        auto period = c.GetRestingPeriods().AddItem();
        period->SetDays(0xFF);
        period->SetStartTime(0);
        period->SetEndTime(0);
    });
    const std::vector<TVEXA_MailService_WorkerThreadPtr> workers{
        std::make_shared<TVEXA_MailService_Send_WorkerThread>(&service_, guid),
        std::make_shared<TVEXA_MailService_Receive_WorkerThread>(&service_, guid)};
    for (const auto& worker : workers) worker->Start();
    ASSERT_TRUE(test::waitUntil([&] {
        return (test::readConnection(guid)->GetState() & (ConnectionStateSendWorker | ConnectionStateReceiveWorker)) ==
               (ConnectionStateSendWorker | ConnectionStateReceiveWorker);
    }));
    const double cpuBefore = processCpuMs();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpuMs = processCpuMs() - cpuBefore;
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Spinning on the closed gate, either worker alone would take most of a core.
    EXPECT_LT(cpuMs, wallMs * 0.15) << cpuMs << " ms CPU in " << wallMs << " ms";
    std::printf("two resting workers: %.1f ms CPU in %.0f ms (%.2f %% of a core)\n", cpuMs, wallMs,
                100.0 * cpuMs / wallMs);
    for (const auto& worker : workers) {
        worker->Terminate();
        EXPECT_TRUE(worker->WaitFor(std::chrono::seconds(5)));
    }
}

}  // namespace
}  // namespace vexa
