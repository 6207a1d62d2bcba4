// The vexa_mail_service program with connections that carry many resting periods: the
// workers test their gates every half second and the commands read the settings, yet a
// check costs nothing for the periods that did not change, so the service stays quiet,
// answers at once and stops at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "framework/net/ComSignature.h"
#include "framework/net/FrameIO.h"
#include "framework/net/TcpConnection.h"
#include "mailservice/command/CommandNumbers.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/CommonSettingsInterface.h"
#include "mailservice/settings/ConnectionsList.h"
#include "tests/mailservice/service/ServiceSandbox.h"
#include "tests/mailservice/service/StringCommandExchange.h"
#include "tests/support/Net.h"
#include "tests/support/WaitUntil.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A stop of hundreds of workers takes well under a second on a quiet or busy machine (it
// took minutes when each worker read every period); on a machine running several suites
// at once their threads wait for the processor in turn. The service unit kills after 30 s.
constexpr auto kStopBound = 20s;
// A start reads every connection's periods; on a loaded machine that takes its time (the
// bound decides only how long a failing start takes to tell).
constexpr auto kStartBound = 120s;

constexpr int kPeriods = 256;
constexpr std::int64_t kWorkerBits = ConnectionStateSendWorker | ConnectionStateReceiveWorker;

long vmRssKiB(pid_t aPid) {
    std::ifstream status("/proc/" + std::to_string(aPid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// User and system CPU time of the process.
std::chrono::milliseconds cpuTime(pid_t aPid) {
    std::ifstream stat("/proc/" + std::to_string(aPid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i)
        if (i == 14 || i == 15) ticks += std::stol(f);
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

using Reply = test::CommandReply;

Reply exchange(std::uint16_t aPort, std::int64_t aCommand, const std::string& aArgument) {
    return test::exchangeStringCommand(aPort, aCommand, aArgument, 60s);
}

// A connection to a database that does not exist, resting all day every day in each of
// its periods: its workers start, set their bits and find their gates closed by the
// periods (before any database is tried), so they test them again every half second.
IConnectionItemPtr restingConnection(const std::filesystem::path& aDatabase, int aPeriods = kPeriods) {
    IConnectionItemPtr item = TConnectionsList::NewItem();
    item->SetDatabaseFileName(aDatabase.string());
    item->SetServerName("");
    for (int i = 0; i < aPeriods; ++i) {
        IRestingTime_ItemPtr period = item->GetRestingPeriods().AddItem();
        period->SetDays(127);
        period->SetStartTime(i / 1024.0);  // start equal to end: 24 hours
        period->SetEndTime(i / 1024.0);
    }
    return item;
}

// Connections whose state holds both worker bits, and those with any bit at all.
std::pair<int, int> workerBits() {
    auto settings = MailService_Common_Settings(true);
    int both = 0, any = 0;
    for (const IConnectionItemPtr& item : settings->GetConnections()) {
        both += (item->GetState() & kWorkerBits) == kWorkerBits ? 1 : 0;
        any += item->GetState() != 0 ? 1 : 0;
    }
    return {both, any};
}

class ManyRestPeriods : public ::testing::Test {
  protected:
    void StartService() {
        {
            auto settings = MailService_Common_Settings(false);
            settings->SetRemoteServicePort(port_);
            settings->SetMainThreadIntervalMSec(1000);
            settings->Save();
        }
        service_ = box_.Start({});
        ASSERT_TRUE(box_.WaitLogged("VEXA_MailService start", kStartBound)) << box_.Output();
        ASSERT_TRUE(test::waitForPort(port_, kStartBound)) << box_.Output();
    }
    // The quickest of three 15104 on each database, taken in turn (a reference and the
    // measured one under the same load), each after a quiet spell (15105, which follows
    // each, changes the registry, and the first reader after a change reads the branch
    // again).
    std::pair<Clock::duration, Clock::duration> quickestBeginRestores(const std::string& aReference,
                                                                      const std::string& aMeasured) {
        Clock::duration reference = Clock::duration::max(), measured = Clock::duration::max();
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(2s);
            reference = std::min(reference, timedBeginRestore(aReference));
            std::this_thread::sleep_for(2s);
            measured = std::min(measured, timedBeginRestore(aMeasured));
        }
        return {reference, measured};
    }
    // 15104 and 15105 on the database, the first timed.
    Clock::duration timedBeginRestore(const std::string& aDatabase) {
        const auto start = Clock::now();
        const Reply begin = exchange(port_, cmdBeginRestore, aDatabase);
        const auto took = Clock::now() - start;
        EXPECT_EQ(begin.code, rcResult) << begin.message;
        EXPECT_TRUE(begin.flag);
        EXPECT_EQ(exchange(port_, cmdEndRestore, aDatabase).code, rcResult);
        return took;
    }
    // SIGTERM, and the time until the program ended.
    Clock::duration Stop() {
        const auto stopAt = Clock::now();
        ::kill(service_->pid(), SIGTERM);
        EXPECT_EQ(service_->wait(60s), 0) << box_.Output();
        const auto took = Clock::now() - stopAt;
        service_.reset();
        return took;
    }
    // The service on 200 connections of aPeriods resting periods each (the list
    // replaced), stopped once every worker runs and has tested its gates a few times; the
    // time of the stop. The stop leaves no running bit behind.
    Clock::duration RunAndStop(int aPeriods) {
        constexpr int kConnections = 200;
        {
            auto settings = MailService_Common_Settings(false);
            while (settings->GetConnections().Count() > 0) settings->GetConnections().DeleteConnection(0);
            for (int i = 0; i < kConnections; ++i)
                restingConnection(box_.root() / ("resting" + std::to_string(i) + ".fdb"), aPeriods)
                    ->SetList(&settings->GetConnections());
        }
        StartService();
        if (HasFatalFailure()) return {};
        EXPECT_TRUE(test::waitUntil([] { return workerBits().first >= kConnections; }, 180s)) << box_.eventLog();
        std::this_thread::sleep_for(5s);
        const auto took = Stop();
        EXPECT_EQ(workerBits().second, 0) << "a connection kept a running bit (" << aPeriods << " periods)";
        EXPECT_FALSE(MailService_Common_Settings(true)->GetMailServiceRunning());
        return took;
    }
    void TearDown() override {
        if (service_) Stop();
    }

    test::ServiceSandbox box_;
    const std::uint16_t port_ = test::freePort();
    std::unique_ptr<test::ChildProcess> service_;
};

TEST_F(ManyRestPeriods, SixtyConnectionsOfTwoHundredFiftySixPeriodsKeepTheServiceQuietAndQuick) {
#ifdef __SANITIZE_ADDRESS__
    // What these measure is the cost of the settings per check and the time of a stop;
    // the sanitizers multiply both for each of the hundreds of workers.
    GTEST_SKIP() << "the cost of many connections is measured without the sanitizers";
#endif
    StartService();
    // The reference: 15104 on a connection with no periods.
    const std::string baselineDatabase = (box_.root() / "baseline.fdb").string();
    ASSERT_EQ(exchange(port_, cmdNewMailsAvailableForSent, baselineDatabase).code, rcResult);
    const long rssBefore = vmRssKiB(service_->pid());

    std::vector<std::string> databases;
    const auto registrationStart = Clock::now();
    for (int i = 0; i < 60; ++i) {
        databases.push_back((box_.root() / ("resting" + std::to_string(i) + ".fdb")).string());
        const Reply stored =
            exchange(port_, cmdCheckConnectionSettings, restingConnection(databases.back())->GetXML());
        ASSERT_EQ(stored.code, rcResult) << stored.message;
        ASSERT_TRUE(stored.flag);
    }
    const auto registered = Clock::now();
    RecordProperty(
        "RegistrationMs",
        std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(registered - registrationStart).count()));
    EXPECT_TRUE(test::waitUntil([] { return workerBits().first >= 61; }, 120s)) << box_.eventLog();
    {
        auto settings = MailService_Common_Settings(true);
        ASSERT_EQ(settings->GetConnections().ItemByDatabaseName(databases[0])->GetRestingPeriods().Count(),
                  kPeriods);
    }
    // A minute after the registration began, and at least 20 s after it ended (on a loaded
    // machine the registration itself takes much of that minute).
    std::this_thread::sleep_until(std::max(registrationStart + 60s, registered + 20s));

    // Ten seconds of the quiet service: 121 workers test their gates twice a second.
    const auto cpuBefore = cpuTime(service_->pid());
    const auto windowStart = Clock::now();
    std::this_thread::sleep_for(10s);
    const auto cpu = cpuTime(service_->pid()) - cpuBefore;
    const auto window = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - windowStart);
    RecordProperty("CpuPercent", std::to_string(cpu.count() * 100 / window.count()));
    EXPECT_LT(cpu * 10, window) << "more than 10 % of a core";

    const auto [baseline, took] = quickestBeginRestores(baselineDatabase, databases[30]);
    // Against the reference taken in turn with it: on a quiet machine it answers in tens
    // of ms (it took 1.3 s when every check read every period, 2.5-15 s under load); on a
    // machine running several suites at once the answer itself may take a few hundred ms.
    const auto bound = std::max<Clock::duration>(500ms, baseline * 10);
    RecordProperty("BeginRestoreMs",
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LT(took, bound) << "baseline "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(baseline).count()
                           << " ms";

    const long added = vmRssKiB(service_->pid()) - rssBefore;
    RecordProperty("AddedKiB", std::to_string(added));
    EXPECT_LT(added, 100 * 1024) << "KiB added by 60 connections with their periods";
    EXPECT_LT(Stop(), kStopBound);
}

TEST_F(ManyRestPeriods, TwoHundredConnectionsOfTwoHundredFiftySixPeriodsStopNoSlowerThanWithOnePeriodEach) {
#ifdef __SANITIZE_ADDRESS__
    // What these measure is the cost of the settings per check and the time of a stop;
    // the sanitizers multiply both for each of the hundreds of workers.
    GTEST_SKIP() << "the cost of many connections is measured without the sanitizers";
#endif
    // The stops of the same service with one period per connection, right before and
    // right after, are the reference under the same load: the periods must not make the
    // stop slower than the 20 s or a few times the reference.
    const auto before = RunAndStop(1);
    const auto stop = RunAndStop(kPeriods);
    const auto after = RunAndStop(1);
    const auto bound = std::max<Clock::duration>(kStopBound, 3 * std::max(before, after));
    const auto ms = [](Clock::duration d) {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    RecordProperty("StopMs", ms(stop));
    RecordProperty("ReferenceStopMs", ms(std::max(before, after)));
    EXPECT_LT(stop, bound) << "reference stops " << ms(before) << " and " << ms(after) << " ms";
}

}  // namespace
}  // namespace vexa
