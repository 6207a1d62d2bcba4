// The service module in-process with stand-in threads: start and stop order, the bounded
// wait of a stop, and no thread at all when the start fails.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mailservice/service/MailService.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TempDir.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records in call order what the makers and fake threads are asked to do, so that a test can
// compare the whole sequence with an expected list. The lock covers additions from the thread that
// executes Run; the tests read the lines without it, which holds only because Run has returned by
// then.
struct Journal {
    std::mutex lock;
    std::vector<std::string> lines;
    void add(const std::string& line) {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(line);
    }
};

// Ends aEndDelay after its terminate request; never with a negative delay.
class FakeThread : public IMailServiceThread {
public:
    FakeThread(std::string aName, Journal& aJournal, std::chrono::milliseconds aEndDelay)
        : name_(std::move(aName)), journal_(aJournal), endDelay_(aEndDelay) {}
    std::string Name() const override { return name_; }
    void Start() override { journal_.add("start " + name_); }
    void Terminate() override {
        journal_.add("terminate " + name_);
        std::lock_guard<std::mutex> guard(lock_);
        terminatedAt_ = Clock::now();
        terminated_ = true;
    }
    // True from the moment of the request, even while endDelay_ is still running; only WaitEnded
    // tells whether the simulated end has been reached.
    bool TerminatedOrFinished() const override {
        std::lock_guard<std::mutex> guard(lock_);
        return terminated_;
    }
    // No real thread exists here, so the end is computed as a point in time. With a delay of 400
    // ms and a deadline 1 s after the request, it sleeps 400 ms and returns true; with -1 ms it
    // sleeps up to the deadline and returns false.
    bool WaitEnded(Clock::time_point aDeadline) override {
        Clock::time_point endsAt;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Before a request there is no end to compute, so this returns at once instead of
            // sleeping until the deadline.
            if (!terminated_) return false;
            endsAt = endDelay_.count() < 0 ? Clock::time_point::max() : terminatedAt_ + endDelay_;
        }
        // The lock is released before the sleep, so a concurrent Terminate or status query is not
        // held up for the whole delay.
        std::this_thread::sleep_until(std::min(endsAt, aDeadline));
        return endsAt <= aDeadline;
    }

private:
    std::string name_;
    // Held by reference: the journal must outlive the fake, which is why each test declares it
    // before the service.
    Journal& journal_;
    std::chrono::milliseconds endDelay_;
    mutable std::mutex lock_;
    bool terminated_ = false;
    Clock::time_point terminatedAt_;
};

TMailServiceThreadMakers makers(Journal& aJournal, std::chrono::milliseconds aSendDelay) {
    // The "make" line is added when the service calls the maker, not when the makers are built, so
    // the journal shows creation separately from the start.
    auto maker = [&aJournal](const char* name, std::chrono::milliseconds delay) {
        return [&aJournal, name, delay](platform::Service&) -> IMailServiceThreadPtr {
            aJournal.add(std::string("make ") + name);
            return std::make_unique<FakeThread>(name, aJournal, delay);
        };
    };
    return {maker("command server", 0ms), maker("send main thread", aSendDelay),
            maker("receive main thread", 0ms)};
}

// Runs the service until it logged its start, then asks it to stop; returns Run's code
// and how long the stop took.
std::pair<int, Clock::duration> runAndStop(TVEXA_MailService& aService, const test::Sandbox& aBox) {
    int code = -1;
    std::thread runner([&] { code = aService.Run(); });
    const auto until = Clock::now() + 10s;
    // A service that reaches Stopped without logging its start ends this loop early instead of
    // using up the 10 s.
    while (Clock::now() < until && aBox.eventLog().find("VEXA_MailService start") == std::string::npos &&
           aService.Status() != platform::ServiceState::Stopped)
        std::this_thread::sleep_for(10ms);
    const auto stopAt = Clock::now();
    platform::Service::RequestStop();
    // The join must come before code is read, since the runner thread writes it without a lock.
    runner.join();
    return {code, Clock::now() - stopAt};
}

TEST(MailServiceStop, ThreadsStartAndStopInOrderAndTheStopWaitsForThem) {
    test::Sandbox box;
    Journal journal;
    TVEXA_MailService service(makers(journal, 400ms));
    service.IsSystemShutdown = [] { return false; };
    const auto [code, took] = runAndStop(service, box);
    EXPECT_EQ(code, 0);
    EXPECT_GE(took, 400ms) << "the stop waits for the send main thread";
    EXPECT_FALSE(service.ThreadsLeftRunning());
    // The program may then end as usual, and nothing is stopped a second time.
    EXPECT_TRUE(service.ThreadsEnded());
    EXPECT_EQ(journal.lines.size(), 9u);
    const std::vector<std::string> expected{
        "make command server",      "start command server",      "make send main thread",
        "start send main thread",   "make receive main thread",  "start receive main thread",
        "terminate command server", "terminate send main thread", "terminate receive main thread"};
    // Each thread is started before the next one is made, and termination follows the start order,
    // not its reverse.
    EXPECT_EQ(journal.lines, expected);
    const std::string log = box.eventLog();
    EXPECT_NE(log.find("VEXA_MailService stop"), std::string::npos);
    EXPECT_EQ(log.find("did not end"), std::string::npos);
}

TEST(MailServiceStop, AThreadThatOverrunsTheBoundIsNamedAndTheStopGoesOn) {
    test::Sandbox box;
    Journal journal;
    TVEXA_MailService service(makers(journal, -1ms));
    service.IsSystemShutdown = [] { return false; };
    service.StopBound = 1s;
    const auto [code, took] = runAndStop(service, box);
    EXPECT_EQ(code, 0);
    EXPECT_GE(took, 1s);
    // The bound, not the thread that never ends, with room for a loaded machine.
    EXPECT_LT(took, 10s);
    EXPECT_TRUE(service.ThreadsLeftRunning());
    // The program must end without its exit handlers (see the program's end).
    EXPECT_FALSE(service.ThreadsEnded());
    const std::string log = box.eventLog();
    const auto overrun = log.find("Thread send main thread did not end within 1 seconds");
    ASSERT_NE(overrun, std::string::npos) << log;
    EXPECT_LT(overrun, log.find("VEXA_MailService stop"));
    const std::string stopEntry = "\"message\":\"VEXA_MailService stop\"";
    // Equal first and last positions mean the entry does not occur twice.
    EXPECT_EQ(log.find(stopEntry), log.rfind(stopEntry)) << "stopped twice\n" << log;
}

TEST(MailServiceStop, ShutdownIsLoggedBeforeTheStop) {
    test::Sandbox box;
    Journal journal;
    TVEXA_MailService service(makers(journal, 0ms));
    service.IsSystemShutdown = [] { return true; };
    runAndStop(service, box);
    const std::string log = box.eventLog();
    const auto shutdown = log.find("VEXA_MailService shutdown");
    ASSERT_NE(shutdown, std::string::npos) << log;
    EXPECT_LT(shutdown, log.find("VEXA_MailService stop"));
}

TEST(MailServiceStop, NoThreadWhenTheStartFails) {
    test::Sandbox box;
    // A plain file takes the place of the registry folder, which makes the start fail.
    test::writeFile(box.root() / "file", "x");
    ::setenv("VEXA_REGISTRY_DIR", (box.root() / "file").c_str(), 1);
    Journal journal;
    TVEXA_MailService service(makers(journal, 0ms));
    // Called directly, without a runner thread or stop request, because a failed start has to
    // return by itself.
    EXPECT_EQ(service.Run(), 1);
    EXPECT_TRUE(journal.lines.empty());
    EXPECT_EQ(box.eventLog().find("VEXA_MailService start"), std::string::npos);
}

}  // namespace
}  // namespace vexa
