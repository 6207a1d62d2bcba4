// Programs that write their own stop to their status file, as a program that gives up
// does: the guardian knows each by the process its start made, tells each failing end
// with that run's own output, and never starts a second copy beside one that lives on
// after its stop.
#include <signal.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/service/ProcessInfo.h"
#include "tests/guardian/GuardianFixture.h"

namespace vexa::test {

namespace {

using platform::ServiceState;

std::string stemOf(const std::string& name) {
    std::string stem = name;
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return stem;
}

// A script service: writes its process id to `<root>/<name>.pids` and to stderr, then
// runs `body`, in which STATUS writes a status line set (state, pid, starttime) to its
// status file at once.
std::filesystem::path scriptService(const Sandbox& sandbox, const std::string& name, const std::string& body) {
    const auto script = sandbox.root() / (name + ".sh");
    const auto status = sandbox.runDir() / (stemOf(name) + ".status");
    std::ofstream(script) << "#!/bin/sh\n"
                          << "STATUS() { printf 'state=%s\\npid=%s\\nstarttime=%s\\n' \"$1\" \"$2\" \"$3\" > '"
                          << status.string() << ".new' && mv '" << status.string() << ".new' '" << status.string()
                          << "'; }\n"
                          << "echo $$ >> '" << (sandbox.root() / (name + ".pids")).string() << "'\n"
                          << "echo \"" << name << " run $$\" >&2\n"
                          << body;
    std::filesystem::permissions(script, std::filesystem::perms(0755));
    return script;
}

std::vector<std::uint32_t> pidsOf(const Sandbox& sandbox, const std::string& name) {
    std::vector<std::uint32_t> pids;
    std::ifstream in(sandbox.root() / (name + ".pids"));
    for (std::uint32_t pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
}

int living(const std::vector<std::uint32_t>& pids) {
    int n = 0;
    for (const auto pid : pids) n += platform::ProcessExists(pid);
    return n;
}

}  // namespace

// Reports running, after a second its stop, and lives on for a minute under the same
// process. At most one copy lives at any time; with the kill bit the one that lives on is
// killed after the stop's wait and the next is started, and none is left after the
// guardian's stop; without it the one copy is told once and left alone. Each end entry
// quotes its own run's stderr.
TEST_F(GuardianTest, AProgramThatLivesOnAfterItsStopGetsNoSecondCopy) {
    const std::string body = "STATUS 4 $$ \"$(cut -d' ' -f22 /proc/$$/stat)\"\n"
                             "sleep 1\n"
                             "STATUS 1 0 0\n"
                             "exec sleep 60\n";
    const std::string kill = "Svc_LingerK", keep = "Svc_LingerN";
    installService(kill, "", scriptService(sandbox, kill, body).string());
    installService(keep, "", scriptService(sandbox, keep, body).string());
    registerService(kill, 1, 1);
    registerService(keep, 1, 0);
    struct EndAll {
        const Sandbox& sandbox;
        std::vector<std::string> names;
        ~EndAll() {
            for (const auto& name : names)
                for (const auto pid : pidsOf(sandbox, name)) ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    } endAll{sandbox, {kill, keep}};

    startGuardian();
    int most = 0;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        most = std::max({most, living(pidsOf(sandbox, kill)), living(pidsOf(sandbox, keep))});
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_LE(most, 1) << sandbox.eventLog();
    // Not held by the copy that lives on for a minute, with room for a loaded machine.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(stopGuardian(40s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);

    // With the kill bit: killed and started again, each end told with its own output.
    const auto killed = pidsOf(sandbox, kill);
    EXPECT_GE(killed.size(), 2u) << sandbox.eventLog();
    EXPECT_EQ(living(killed), 0) << "left running after the guardian's stop";
    const std::string killedEnd = kill + " ended with signal 9 (SIGKILL); its last output on stderr (" +
                                  (sandbox.runDir() / "output" / (stemOf(kill) + ".stderr")).string() + "):\r\n" +
                                  kill + " run ";
    std::set<std::string> quoted;
    int told = 0;
    for (const auto& e : entries()) {
        if (!e.message.starts_with(kill + " ended")) continue;
        ++told;
        ASSERT_TRUE(e.message.starts_with(killedEnd)) << e.message;
        const std::string pid = e.message.substr(killedEnd.size());
        // The run that ended, named by the guardian when it killed it.
        EXPECT_EQ(count(kill + " reported its stop, but its process " + pid + " still ran; it was killed"), 1)
            << e.message << "\n" << sandbox.eventLog();
        EXPECT_TRUE(quoted.insert(pid).second) << "quoted twice: " << pid;
    }
    // Every run but the last (killed by the guardian's own stop, which is no news).
    EXPECT_GE(told, static_cast<int>(killed.size()) - 1) << sandbox.eventLog();

    // Without it: one copy, told once, left running after the guardian's stop.
    const auto kept = pidsOf(sandbox, keep);
    ASSERT_EQ(kept.size(), 1u) << sandbox.eventLog();
    EXPECT_EQ(count(keep + " started"), 1);
    EXPECT_EQ(count(keep + " reported its stop, but its process " + std::to_string(kept.front()) +
                    " still runs; it is not started again before that process has ended"), 1)
        << sandbox.eventLog();
    EXPECT_EQ(living(kept), 1);
    for (const auto& e : entries()) EXPECT_FALSE(e.message.starts_with(keep + " ended")) << e.message;
}

// A program that reports its stop and fails at once, before the guardian could read its
// status after the start: every end is told all the same.
TEST_F(GuardianTest, EveryEndOfAProgramThatStopsAtOnceIsTold) {
    const std::string name = "Svc_Fast";
    installService(name, "", scriptService(sandbox, name, "STATUS 1 0 0\nexit 7\n").string());
    registerService(name, 1);
    startGuardian();
    ASSERT_TRUE(waitUntil([&] { return count(name + " started") >= 30; }, 90000ms)) << sandbox.eventLog();
    ASSERT_EQ(stopGuardian(), 0);
    const int starts = count(name + " started");
    const std::string end = name + " ended with exit code 7; its last output on stderr (" +
                            (sandbox.runDir() / "output" / (stemOf(name) + ".stderr")).string() + "):\r\n" + name +
                            " run ";
    std::set<std::string> quoted;
    int told = 0;
    for (const auto& e : entries()) {
        if (!e.message.starts_with(name + " ended")) continue;
        ++told;
        ASSERT_TRUE(e.message.starts_with(end)) << e.message;
        EXPECT_TRUE(quoted.insert(e.message.substr(end.size())).second) << "quoted twice: " << e.message;
    }
    // Each start's end but perhaps the last one's, which the guardian's stop may overtake.
    EXPECT_GE(told, starts - 1) << sandbox.eventLog();
    EXPECT_LE(told, starts);
}

}  // namespace vexa::test
