#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "guardian/gui/GuardianRunOnce.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TempDir.h"

namespace vexa {

namespace {

using namespace std::chrono_literals;

// XDG_RUNTIME_DIR (the guards' folder) inside the sandbox for the life of the object.
class RuntimeDir {
public:
    explicit RuntimeDir(const std::filesystem::path& aDir) {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) FOld = old;
        std::filesystem::create_directories(aDir);
        ::chmod(aDir.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", aDir.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    ~RuntimeDir() {
        if (FOld) ::setenv("XDG_RUNTIME_DIR", FOld->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
    }

private:
    std::optional<std::string> FOld;
};

struct WindowCase {
    const char* first;
    const char* second;
    const char* atom;
};

// Opens the help and then the overview window under the runtime folder and starts each a
// second time: the second start brings the open one forward and ends at once; the first
// keeps running.
void expectSecondStartActivates(const std::filesystem::path& aSandbox) {
    for (const WindowCase& c : {WindowCase{"/HELP", "-?", TVEXAVezerudeVuzazuvo_HelpRunOnce::Atom},
                                WindowCase{"/CONFIGSERVICE", "\\configserver", TVEXAVezerudeVuzazuvo_UIRunOnce::Atom}}) {
        SCOPED_TRACE(c.first);
        test::ChildProcess window({VEXA_GUARDIAN_PROGRAM, c.first}, (aSandbox / "window.out").string());
        TCustom_ApplicationRunOnce probe(c.atom);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!std::filesystem::exists(probe.SocketFile()) && window.running() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(std::filesystem::exists(probe.SocketFile())) << "the window did not open: " << test::readFile(aSandbox / "window.out");

        const auto t0 = std::chrono::steady_clock::now();
        auto second = test::runCommand({VEXA_GUARDIAN_PROGRAM, c.second}, 20s);
        EXPECT_EQ(second.exitCode, 0) << second.output;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
        EXPECT_TRUE(window.running());
        window.terminate();
    }
}

}  // namespace

TEST(GuardianWindows, SecondStartActivatesTheOpenWindow) {
    test::Sandbox sandbox;
    RuntimeDir runtime(sandbox.root() / "runtime");
    expectSecondStartActivates(sandbox.root());
}

// A runtime folder too long for a socket's address beside the guards' lock files: the
// windows open all the same, and a second start finds them.
TEST(GuardianWindows, SecondStartActivatesTheOpenWindowUnderALongRuntimeFolder) {
    test::Sandbox sandbox;
    std::filesystem::path folder = sandbox.root() / "runtime";
    while (folder.native().size() < 120) folder /= std::string(30, 'r');
    RuntimeDir runtime(folder);
    ASSERT_GE(folder.native().size(), 120u);
    expectSecondStartActivates(sandbox.root());
}

}  // namespace vexa
