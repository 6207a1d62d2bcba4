// The service program run as an unprivileged user under a task limit (setpriv, prlimit):
// idle connections beyond the threads the system gives are closed at once and told once
// in the event log; the service neither aborts nor stops serving.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/net/CommandServer.h"
#include "framework/net/TcpConnection.h"
#include "mailservice/command/MailServiceClient.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/CommonSettingsInterface.h"
#include "mailservice/settings/ConnectionsList.h"
#include "tests/framework/net/NetTestSupport.h"
#include "tests/mailservice/service/ServiceSandbox.h"
#include "tests/support/Net.h"
#include "tests/support/PassableFolders.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

// A user id of this test run alone: no passwd entry and no other process counts against
// its task limit (a shared user such as nobody may run other tests' processes).
uid_t privateUid() { return static_cast<uid_t>(2100000000u + static_cast<unsigned>(::getpid()) % 1000000u); }

std::vector<std::string> asUser(uid_t aUid, std::vector<std::string> aCommand) {
    std::vector<std::string> argv{"setpriv", "--reuid=" + std::to_string(aUid), "--regid=" + std::to_string(aUid),
                                  "--clear-groups", "--"};
    argv.insert(argv.end(), aCommand.begin(), aCommand.end());
    return argv;
}

std::vector<test::LoggedEntry> refusalList(const test::ServiceSandbox& aBox) {
    std::vector<test::LoggedEntry> found;
    for (const auto& e : aBox.Entries())
        if (e.message.find("closed connections it could not serve") != std::string::npos) found.push_back(e);
    return found;
}

int refusalEntries(const test::ServiceSandbox& aBox) { return static_cast<int>(refusalList(aBox).size()); }

// The service program as a private user under a limit of 60 tasks: the service's own
// threads and some connection threads. The sandbox (registry, event log, run folder)
// belongs to that user.
class MailServiceTaskLimit : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run the service as another user (the limit binds non-root only)";
        const auto probe = test::runCommand(asUser(uid_, {"test", "-x", program_.path().string()}), 10s);
        if (probe.exitCode != 0)
            GTEST_SKIP() << "cannot run the service program as uid " << uid_ << " here: " << probe.output;
    }

    // Starts the service with these settings written first; waits for its command port.
    void StartService(std::int32_t aMainThreadIntervalMSec = 15000) {
        {
            auto settings = MailService_Common_Settings(false);
            settings->SetRemoteServicePort(port_);
            settings->SetMainThreadIntervalMSec(aMainThreadIntervalMSec);
            settings->Save();
        }
        GiveSandboxToTheUser();
        service_ = std::make_unique<test::ChildProcess>(
            asUser(uid_, {"prlimit", "--nproc=60", "--", program_.path().string()}),
            (box_.root() / "output.log").string());
        ASSERT_TRUE(box_.WaitLogged("VEXA_MailService start", 10s)) << box_.Output();
        ASSERT_TRUE(test::waitForPort(port_, 20s)) << box_.Output();
    }

    // Files the test process wrote meanwhile become the service user's as well.
    void GiveSandboxToTheUser() {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(box_.root()))
            ASSERT_EQ(::lchown(entry.path().c_str(), uid_, uid_), 0) << entry.path();
        ASSERT_EQ(::chown(box_.root().c_str(), uid_, uid_), 0);
    }

    // Peers that begin a handshake (a connection wants a thread only once bytes come) and
    // take every task the limit leaves, until the service refuses one.
    std::vector<std::unique_ptr<TTcpConnection>> Flood() {
        std::vector<std::unique_ptr<TTcpConnection>> idle;
        for (int i = 0; i < 110; ++i) {
            idle.push_back(TTcpConnection::Connect("127.0.0.1", port_, 2s));
            idle.back()->WriteAll("\xA3", 1);
        }
        return idle;
    }

    void StopService() {
        ::kill(service_->pid(), SIGTERM);
        EXPECT_EQ(service_->wait(10s), 0) << box_.Output();
    }

    const uid_t uid_ = privateUid();
    test::ServiceSandbox box_;
    // The program from where the user can reach it (the checkout may lie in a private folder).
    const test::PassableFile program_{test::ServiceSandbox::Program()};
    const std::uint16_t port_ = test::freePort();
    std::unique_ptr<test::ChildProcess> service_;
};

TEST_F(MailServiceTaskLimit, ConnectionsWithoutThreadsAreClosedAndTheServiceGoesOn) {
    StartService();
    auto idle = Flood();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (refusalEntries(box_) == 0 && service_->running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(service_->running()) << "the service ended\n" << box_.Output();
    ASSERT_EQ(refusalEntries(box_), 1) << box_.eventLog();
    int closed = 0;
    const auto countClosed = [&] {
        closed = 0;
        for (auto& c : idle) closed += test::peerClosed(*c, 1ms) ? 1 : 0;
        return closed > 0;
    };
    EXPECT_TRUE(test::waitUntil(countClosed, 10s)) << "the connections without a thread are closed";
    EXPECT_LT(closed, 110) << "some connections got a thread";

    // Once the idle peers go, their threads end and commands are served again.
    idle.clear();
    auto client = TVEXA_MailService_Client::CreateService("127.0.0.1", port_);
    client->SetWaitFor(true);
    bool served = false;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!served && std::chrono::steady_clock::now() < until) {
        try {
            served = client->CheckConnection();
        } catch (const std::exception&) {
            std::this_thread::sleep_for(50ms);  // threads of the closed peers still ending
        }
    }
    EXPECT_TRUE(served) << box_.eventLog();
    // A burst's first refusal at once, the rest in one entry when it is over (no refusal
    // for the quiet time): two entries never come closer than that, however the refusals
    // of a loaded machine fall into bursts. (Half of it: the time of an entry is taken
    // when it is written, a moment after the server decided.)
    const auto told = refusalList(box_);
    for (std::size_t i = 1; i < told.size(); ++i)
        EXPECT_GE(told[i].timeMs - told[i - 1].timeMs, TCommandServer::RefusalQuietTime.count() / 2)
            << "entries " << i - 1 << " and " << i << "\n" << box_.eventLog();

    StopService();
}

// A worker the system has no thread for is not kept as if it ran: once threads are free
// again, a later pass of the main threads starts the connection's workers.
TEST_F(MailServiceTaskLimit, AWorkerRefusedAThreadIsStartedByALaterPass) {
    StartService(100);
    auto idle = Flood();
    ASSERT_TRUE(test::waitUntil([&] { return refusalEntries(box_) > 0; }, 20s)) << box_.eventLog();

    // A connection comes while no thread is to be had: its workers cannot start.
    TGUID key{};
    {
        auto settings = MailService_Common_Settings(false);
        auto item = settings->GetConnections().AddItem();
        item->SetDatabaseFileName((box_.root() / "missing.fdb").string());
        item->SetServerName("");
        key = item->GetGUID();
    }
    GiveSandboxToTheUser();
    const auto refusedWorker = [&] {
        for (const auto& e : box_.Entries())
            if (e.message.find("Resource temporarily unavailable") != std::string::npos &&
                e.message.find("closed connections it could not serve") == std::string::npos)
                return true;
        return false;
    };
    if (!test::waitUntil(refusedWorker, 10s))
        GTEST_SKIP() << "the system found a thread for the workers meanwhile\n" << box_.eventLog();

    idle.clear();
    const auto workersRun = [&] {
        auto item = MailService_Common_Settings(true)->GetConnections().ItemByGUID(key);
        const std::int64_t bits = ConnectionStateSendWorker | ConnectionStateReceiveWorker;
        return item && (item->GetState() & bits) == bits;
    };
    EXPECT_TRUE(test::waitUntil(workersRun, 20s)) << box_.eventLog();

    StopService();
}

}  // namespace
}  // namespace vexa
