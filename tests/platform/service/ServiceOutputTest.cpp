// What becomes of a started program's output and its end: the stderr tail an entry
// quotes, the exits a subreaper collects, and whether a window mode finds a display.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/service/ChildExits.h"
#include "platform/service/Display.h"
#include "platform/service/ProcessSpawn.h"
#include "platform/service/ServiceOutput.h"
#include "tests/support/Sandbox.h"

using namespace vexa::platform;
using namespace std::chrono_literals;

namespace {

bool validUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > text.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Sets environment variables for the life of the object and puts the old values back.
class EnvScope {
public:
    EnvScope(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        }
    }
    ~EnvScope() {
        for (const auto& [name, value] : saved_)
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

TEST(ServiceOutputTest, StderrTailIsBoundedAndBeginsALine) {
    vexa::test::Sandbox sandbox;
    std::string numbered;
    for (int i = 0; i < 100; ++i) numbered += "line " + std::to_string(i) + " " + std::string(60, 'x') + "\n";
    struct Case {
        std::string content;
        std::size_t max;
        std::string expected;  // empty: checked by the rules below only
    } cases[] = {
        {"", 4096, ""},
        {"starting\nhive is damaged\n\n", 4096, "starting\nhive is damaged"},
        {"aaa\nbbb\n", 4, "bbb"},           // the tail begins right after a line break
        {"aaa\nbbbb\n", 5, "bbbb"},         // one line that fills the bound
        {"aaa\nbbbb\n", 4, "bbb"},          // a last line longer than the bound: cut
        {"aaaa\nbb\ncc", 6, "bb\ncc"},      // the cut line is dropped
        {numbered, 4096, ""},
        {repeat("\xC3\xA9", 3000), 4095, ""},  // one long line: cut at a character
    };
    const auto file = ServiceOutput::StderrPath("Svc_Tail");
    EXPECT_EQ(file, sandbox.runDir() / "output" / "SVC_TAIL.stderr");
    EXPECT_EQ(ServiceOutput::StderrTail("Svc_Tail"), "") << "no file yet";
    for (const auto& c : cases) {
        vexa::test::writeFile(file, c.content);
        const std::string tail = ServiceOutput::StderrTail("Svc_Tail", c.max);
        EXPECT_LE(tail.size(), c.max);
        EXPECT_TRUE(validUtf8(tail));
        if (!c.expected.empty() || c.content.empty()) {
            EXPECT_EQ(tail, c.expected) << c.content.substr(0, 40);
        }
        if (c.content == numbered) {
            EXPECT_TRUE(tail.starts_with("line ")) << tail.substr(0, 40);
            EXPECT_TRUE(tail.ends_with("line 99 " + std::string(60, 'x')));
            EXPECT_GT(tail.size(), 4096u - 70u) << "as many whole lines as fit";
        }
    }
}

// A program started detached is handed to the subreaper when its intermediate process
// ends, so its exit comes back; the subreaper flag is given in a child of the test,
// which never outlives the check.
TEST(ChildExitsTest, SubreaperCollectsTheExitOfADetachedProgram) {
    vexa::test::Sandbox sandbox;
    EXPECT_EXIT(
        {
            auto check = [&](const std::string& script, int signal, int code) -> bool {
                ChildExits exits;
                int error = 0;
                auto program = SpawnDetached({"/bin/sh", "-c", script}, ServiceEnvironment(), {}, error);
                if (!program) return false;
                const auto deadline = std::chrono::steady_clock::now() + 10s;
                std::optional<ExitStatus> exit;
                while (!exit && std::chrono::steady_clock::now() < deadline) {
                    exits.Collect();
                    exit = exits.Take(*program);
                    std::this_thread::sleep_for(10ms);
                }
                if (!exit) return false;
                std::fprintf(stderr, "%s\n", exit->Describe().c_str());
                return signal ? exit->signaled && exit->code == signal : !exit->signaled && exit->code == code;
            };
            if (!ChildExits::BecomeSubreaper()) std::_Exit(2);
            const bool ok = check("exit 3", 0, 3) && check("kill -9 $$", 9, 0) && check("exit 0", 0, 0);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "exit code 3\nsignal 9 \\(SIGKILL\\)\nexit code 0");
}

TEST(ChildExitsTest, DescribesExitsAndSignals) {
    EXPECT_EQ((ExitStatus{false, 1, false}).Describe(), "exit code 1");
    EXPECT_EQ((ExitStatus{true, 11, true}).Describe(), "signal 11 (SIGSEGV, core dumped)");
    EXPECT_EQ((ExitStatus{true, 15, false}).Describe(), "signal 15 (SIGTERM)");
}

TEST(DisplayTest, WindowModesAskForAReachableDisplay) {
    vexa::test::Sandbox sandbox;
    // A Wayland display that listens, as a compositor's socket would.
    const auto socketPath = sandbox.root() / "wayland-test";
    FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    const std::string root = sandbox.root().string();

    struct Case {
        const char* qpa;
        const char* display;
        const char* wayland;
        bool available;
    } cases[] = {
        {nullptr, nullptr, nullptr, false},
        {"offscreen", nullptr, nullptr, true},
        {nullptr, ":987", nullptr, false},  // no X server on that display
        {"xcb", ":987", nullptr, false},
        {"xcb", nullptr, "wayland-test", false},
        {nullptr, nullptr, "wayland-test", true},
        {"wayland", nullptr, "wayland-gone", false},
        {nullptr, "otherhost:0", nullptr, true},  // a remote X server is taken on trust
    };
    for (const auto& c : cases) {
        EnvScope env{{"QT_QPA_PLATFORM", c.qpa}, {"DISPLAY", c.display}, {"WAYLAND_DISPLAY", c.wayland},
                     {"XDG_RUNTIME_DIR", root.c_str()}};
        EXPECT_EQ(DisplayAvailable(), c.available)
            << (c.qpa ? c.qpa : "-") << " " << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-");
    }
}
