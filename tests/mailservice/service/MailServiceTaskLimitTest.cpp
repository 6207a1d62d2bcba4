// The service program run as an unprivileged user under a task limit (setpriv, prlimit):
// idle connections beyond the threads the system gives are closed at once and told once
// in the event log; the service neither aborts nor stops serving.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "framework/net/TcpConnection.h"
#include "mailservice/command/MailServiceClient.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "tests/framework/net/NetTestSupport.h"
#include "tests/mailservice/service/ServiceSandbox.h"
#include "tests/support/Net.h"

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

int refusalEntries(const test::ServiceSandbox& aBox) {
    int n = 0;
    for (const auto& e : aBox.Entries())
        n += e.message.find("closed connections it could not serve") != std::string::npos ? 1 : 0;
    return n;
}

TEST(MailServiceTaskLimit, ConnectionsWithoutThreadsAreClosedAndTheServiceGoesOn) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the service as another user (the limit binds non-root only)";
    const uid_t uid = privateUid();
    test::ServiceSandbox box;
    const auto probe = test::runCommand(asUser(uid, {"test", "-x", test::ServiceSandbox::Program()}), 10s);
    if (probe.exitCode != 0)
        GTEST_SKIP() << "cannot run the service program as uid " << uid << " here: " << probe.output;

    const std::uint16_t port = test::freePort();
    {
        auto settings = MailService_Common_Settings(false);
        settings->SetRemoteServicePort(port);
        settings->Save();
    }
    // The sandbox (registry, event log, run folder) belongs to the service's user.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(box.root()))
        ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
    ASSERT_EQ(::chown(box.root().c_str(), uid, uid), 0);

    // 60 tasks for the user: the service's own threads and some connection threads.
    auto service = std::make_unique<test::ChildProcess>(
        asUser(uid, {"prlimit", "--nproc=60", "--", test::ServiceSandbox::Program()}),
        (box.root() / "output.log").string());
    ASSERT_TRUE(box.WaitLogged("VEXA_MailService start", 10s)) << box.Output();
    ASSERT_TRUE(test::waitForPort(port, 20s)) << box.Output();

    std::vector<std::unique_ptr<TTcpConnection>> idle;
    for (int i = 0; i < 110; ++i) idle.push_back(TTcpConnection::Connect("127.0.0.1", port, 2s));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (refusalEntries(box) == 0 && service->running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(service->running()) << "the service ended\n" << box.Output();
    ASSERT_EQ(refusalEntries(box), 1) << box.eventLog();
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
    auto client = TVEXA_MailService_Client::CreateService("127.0.0.1", port);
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
    EXPECT_TRUE(served) << box.eventLog();
    EXPECT_EQ(refusalEntries(box), 1) << "one entry for the burst";

    ::kill(service->pid(), SIGTERM);
    EXPECT_EQ(service->wait(10s), 0) << box.Output();
}

}  // namespace
}  // namespace vexa
