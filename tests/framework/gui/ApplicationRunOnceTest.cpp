/*
 * Tests the guard that lets a window with a given atom run once per user and makes a second start
 * bring the first window forward. A guard first asks with ActivateUI; on false it takes the lock
 * with ApplicationAddAtom and then ties a window to it with ApplicationSetProp, which opens the
 * socket later starts speak to. Two guards meet through the lock and socket files found from
 * XDG_RUNTIME_DIR and the atom, so both can live in one process here. Some tests change the holder
 * from a timer while the second guard waits, which works because ActivateUI lets events run
 * meanwhile.
 */
#include "framework/gui/ApplicationRunOnce.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/GuiTestApp.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

QApplication& app() { return test::GuiApp(); }

// Every test gets its own XDG_RUNTIME_DIR, so guards of parallel runs never meet; the
// process's own comes back afterwards, for the tests that follow.
class RunOnceTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        runtimeDir_.set("XDG_RUNTIME_DIR", dir_.path().string());
    }

    std::unique_ptr<QWidget> window(const char* caption) {
        auto w = std::make_unique<QLabel>(caption);
        w->resize(200, 60);
        return w;
    }

    test::TempDir dir_{"vexa-runonce"};
    test::ScopedEnvironment runtimeDir_;
};

TEST_F(RunOnceTest, FolderIsPrivateAndOwned) {
    const fs::path folder = RunOnceFolder();
    EXPECT_EQ(folder, dir_.path() / "vexa");
    struct stat st;
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ::chmod(folder.c_str(), 0755);
    // Called again for its effect: a folder found with 0755 is tightened to 0700, not refused.
    RunOnceFolder();
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "group and other bits are cleared";
}

TEST_F(RunOnceTest, FolderOfAnotherUserOrNoFolderIsRefused) {
    const fs::path folder = dir_.path() / "vexa";
    test::writeFile(folder, "not a folder");
    EXPECT_THROW(RunOnceFolder(), ERunOnceError);
    fs::remove(folder);

    // The link leads to a real folder of the same user, so only a check that does not follow links
    // can refuse it.
    fs::create_symlink(dir_.path(), folder);
    EXPECT_THROW(RunOnceFolder(), ERunOnceError) << "a symbolic link is not trusted";
    fs::remove(folder);

    // Only root can give a folder to another user, so other runs leave this case out. Root could
    // write there anyway, which shows that the owner is compared and not just access.
    if (::geteuid() == 0) {
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        EXPECT_THROW(RunOnceFolder(), ERunOnceError);
    }
}

TEST_F(RunOnceTest, FallbackFolderWithoutRuntimeDir) {
    ::unsetenv("XDG_RUNTIME_DIR");
    // The user id keeps users apart in the shared /tmp: for id 1000 the folder is /tmp/vexa-1000.
    EXPECT_EQ(RunOnceFolder(), fs::path("/tmp") / ("vexa-" + std::to_string(::geteuid())));
}

TEST_F(RunOnceTest, FileStems) {
    EXPECT_EQ(RunOnceFileStem("VEXA_MAILSERVICE"), "VEXA_MAILSERVICE");
    EXPECT_EQ(RunOnceFileStem("vexa_mailservice"), RunOnceFileStem("VEXA_MAILSERVICE"));
    // Replacing the slash by an underscore alone would give both atoms one lock, and the second
    // program would take the first for itself.
    EXPECT_NE(RunOnceFileStem("a/b"), RunOnceFileStem("a_b"));
    EXPECT_NE(RunOnceFileStem("a b"), RunOnceFileStem("a_b"));
    EXPECT_EQ(RunOnceFileStem("../x").find('/'), std::string::npos);
    EXPECT_FALSE(RunOnceFileStem("").empty());
    EXPECT_LT(RunOnceFileStem(std::string(500, 'x')).size(), 80u);
}

TEST_F(RunOnceTest, SecondStartRestoresAndRaisesTheFirstWindow) {
    TCustom_ApplicationRunOnce first("VEXA_MAILSERVICE");
    ASSERT_FALSE(first.ActivateUI());
    first.ApplicationAddAtom();
    auto form = window("first");
    first.ApplicationSetProp(*form);
    form->showMinimized();
    app().processEvents();
    ASSERT_TRUE(form->isMinimized());

    TCustom_ApplicationRunOnce second("vexa_mailservice");
    EXPECT_TRUE(second.ActivateUI());
    EXPECT_FALSE(form->isMinimized()) << "the first window is restored before it is raised";
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(second.ActivateUI()) << "once found, always found";
    EXPECT_THROW(second.ApplicationAddAtom(), ERunOnceError);
    test::SaveWidgetPng(*form, "runonce-first-window");
}

// A runtime folder whose socket path passes what the window's server can listen on
// (106 bytes): the socket moves to the private per-user fallback folder under a name of
// its own for that folder; the window opens and a second start finds it. Where the path
// fits it stays as it was.
TEST_F(RunOnceTest, LongRuntimeFolderPutsTheSocketInTheFallbackFolder) {
    const fs::path usual = "/run/user/1000/vexa";
    EXPECT_EQ(RunOnceSocketFile(usual, "vexa_mailservice"), usual / "VEXA_MAILSERVICE.sock");
    // The tail is 22 bytes, so 83 letters after the leading slash give 84 + 22 = 106.
    const fs::path longest = "/" + std::string(106 - std::string("/VEXA_MAILSERVICE.sock").size() - 1, 'x');
    EXPECT_EQ(RunOnceSocketFile(longest, "VEXA_MAILSERVICE"), longest / "VEXA_MAILSERVICE.sock")
        << "106 bytes still fit";
    EXPECT_EQ(RunOnceSocketFile(longest.string() + "x", "VEXA_MAILSERVICE").parent_path(),
              fs::path("/tmp") / ("vexa-" + std::to_string(::geteuid())))
        << "107 bytes fit a socket address but not the server";

    // Each step adds 31 bytes, a slash and 30 letters, so the path passes the limit while every
    // single name stays short enough for the file system.
    fs::path folder = dir_.path();
    while (folder.native().size() < 120) folder /= std::string(30, 'r');
    fs::create_directories(folder);
    runtimeDir_.set("XDG_RUNTIME_DIR", folder.string());
    const fs::path fallback = fs::path("/tmp") / ("vexa-" + std::to_string(::geteuid()));

    TCustom_ApplicationRunOnce first("VEXA_VEZERUDEVUZAZUVO_HELP");
    const fs::path socket = first.SocketFile();
    EXPECT_EQ(socket.parent_path(), fallback);
    // A Linux socket address holds 108 bytes with the closing zero, which leaves 107 for the path.
    EXPECT_LT(socket.native().size(), 108u);
    EXPECT_TRUE(socket.filename().string().starts_with("VEXA_VEZERUDEVUZAZUVO_HELP~")) << socket;
    EXPECT_EQ(first.LockFile().parent_path(), folder / "vexa") << "the lock stays in the runtime folder";
    // Another long folder of the same user gets another socket.
    EXPECT_NE(RunOnceSocketFile(folder / "other", "VEXA_VEZERUDEVUZAZUVO_HELP"), socket);

    ASSERT_FALSE(first.ActivateUI());
    first.ApplicationAddAtom();
    auto form = window("long runtime folder");
    ASSERT_NO_THROW(first.ApplicationSetProp(*form));
    form->showMinimized();
    app().processEvents();
    struct stat st {};
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    TCustom_ApplicationRunOnce second("vexa_vezerudevuzazuvo_help");
    EXPECT_EQ(second.SocketFile(), socket);
    EXPECT_TRUE(second.ActivateUI());
    EXPECT_FALSE(form->isMinimized());
    test::SaveWidgetPng(*form, "runonce-long-runtime-folder");
    first.ApplicationRemoveProp();
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket))) << "the socket goes with the window";
}

// Around the limit, for the atom of every window: a runtime folder that makes the
// natural socket path 105 to 109 bytes long. Whichever path is taken, the window's
// guard listens and a second start brings the window to the front.
TEST_F(RunOnceTest, EveryWindowOpensAndIsFoundAroundTheSocketPathLimit) {
    const fs::path fallback = fs::path("/tmp") / ("vexa-" + std::to_string(::geteuid()));
    const test::TempDir shortDir("vexa-ro", "/tmp");  // the test's own temp folder may be long already
    // Numbers a fresh runtime folder for each pass, so no lock of an earlier pass is met.
    int folders = 0;
    for (const std::string atom : {"VEXA_VEZERUDEVUZAZUVO", "VEXA_VEZERUDEVUZAZUVO_HELP", "VEXA_MAILSERVICE"}) {
        for (std::size_t length = 105; length <= 109; ++length) {
            SCOPED_TRACE(atom + ", " + std::to_string(length) + " bytes");
            const std::string tail = "/vexa/" + RunOnceFileStem(atom) + ".sock";
            const std::string base = (shortDir.path() / std::to_string(folders++)).string() + "/";
            ASSERT_LT(base.size() + tail.size(), length) << "the test's temporary folder is too long";
            // Letters fill the gap to the wanted length: for VEXA_MAILSERVICE the tail is 27
            // bytes, so at 106 the runtime folder is made 79 bytes long. The strict check above
            // leaves at least one letter for its last name.
            const fs::path runtime = base + std::string(length - tail.size() - base.size(), 'r');
            fs::create_directories(runtime);
            runtimeDir_.set("XDG_RUNTIME_DIR", runtime.string());

            TCustom_ApplicationRunOnce first(atom);
            const fs::path natural = runtime.string() + tail;
            ASSERT_EQ(natural.native().size(), length);
            EXPECT_EQ(first.SocketFile().parent_path(), length <= 106 ? natural.parent_path() : fallback);
            ASSERT_FALSE(first.ActivateUI());
            first.ApplicationAddAtom();
            auto form = window(atom.c_str());
            ASSERT_NO_THROW(first.ApplicationSetProp(*form)) << "the guard listens";
            form->showMinimized();
            app().processEvents();

            TCustom_ApplicationRunOnce second(atom);
            second.ActivateRetryTime = 3s;  // an answer comes long before
            EXPECT_TRUE(second.ActivateUI());
            EXPECT_FALSE(form->isMinimized()) << "the first window came to the front";
        }
    }
}

TEST_F(RunOnceTest, DifferentAtomsRunSideBySide) {
    TCustom_ApplicationRunOnce overview("VEXA_VEZERUDEVUZAZUVO");
    ASSERT_FALSE(overview.ActivateUI());
    overview.ApplicationAddAtom();
    // This atom begins with the one already held, so a match on the beginning alone would fail
    // here.
    TCustom_ApplicationRunOnce help("VEXA_VEZERUDEVUZAZUVO_HELP");
    EXPECT_FALSE(help.ActivateUI());
    TCustom_ApplicationRunOnce mail("VEXA_MAILSERVICE");
    EXPECT_FALSE(mail.ActivateUI());
}

TEST_F(RunOnceTest, LeftoverSocketIsReplaced) {
    TCustom_ApplicationRunOnce first("ATOM");
    // A file already at the path makes a bind fail, so ApplicationSetProp has to clear it before
    // it can listen.
    test::writeFile(first.SocketFile(), "left by a dead instance");
    ASSERT_FALSE(first.ActivateUI());
    first.ApplicationAddAtom();
    auto form = window("first");
    first.ApplicationSetProp(*form);

    TCustom_ApplicationRunOnce second("ATOM");
    second.ActivateRetryTime = 10s;  // far beyond an answer's time, even on a loaded machine
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(second.ActivateUI());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "answered, not waited out";
}

TEST_F(RunOnceTest, HeldLockWithoutAnswerStillCountsAsRunning) {
    TCustom_ApplicationRunOnce starting("ATOM");
    ASSERT_FALSE(starting.ActivateUI());
    starting.ApplicationAddAtom();  // still starting: no socket yet

    TCustom_ApplicationRunOnce second("ATOM");
    // How long ActivateUI goes on asking a holder that does not answer before it reports it as
    // running.
    second.ActivateRetryTime = 500ms;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(second.ActivateUI()) << "never a second window";
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 450ms);
    // Its own retry time, not the default's 5 s.
    EXPECT_LT(took, 4500ms);
}

TEST_F(RunOnceTest, HolderThatStartsListeningDuringTheRetryIsActivated) {
    TCustom_ApplicationRunOnce starting("ATOM");
    ASSERT_FALSE(starting.ActivateUI());
    starting.ApplicationAddAtom();
    auto form = window("late");
    form->showMinimized();
    // Fires in the middle of the ActivateUI call below; guard and form outlive that call, so the
    // captured references hold.
    QTimer::singleShot(300, [&] { starting.ApplicationSetProp(*form); });

    TCustom_ApplicationRunOnce second("ATOM");
    second.ActivateRetryTime = 5s;
    EXPECT_TRUE(second.ActivateUI());
    EXPECT_FALSE(form->isMinimized());
}

TEST_F(RunOnceTest, HolderThatEndsDuringTheRetryIsTakenOver) {
    // Held by pointer so that the timer can destroy the guard in mid-wait, which frees the lock.
    auto starting = std::make_unique<TCustom_ApplicationRunOnce>("ATOM");
    ASSERT_FALSE(starting->ActivateUI());
    starting->ApplicationAddAtom();
    QTimer::singleShot(200, [&] { starting.reset(); });

    TCustom_ApplicationRunOnce second("ATOM");
    second.ActivateRetryTime = 5s;
    // False although the lock was held at first: the answer reflects the end of the wait, and the
    // caller may open its own window.
    EXPECT_FALSE(second.ActivateUI());
    EXPECT_NO_THROW(second.ApplicationAddAtom());
}

TEST_F(RunOnceTest, LockOfAKilledHolderIsTakenOver) {
    TCustom_ApplicationRunOnce probe("ATOM");
    // A separate process holds the lock, so it can end without running any of the guard's own
    // clean-up.
    test::ChildProcess holder({"/usr/bin/flock", "--exclusive", probe.LockFile().string(), "sleep", "60"});
    const auto until = std::chrono::steady_clock::now() + 5s;
    // Waits until the child has the lock: a successful try means it is not there yet, so the lock
    // is given back at once for the child to take.
    while (std::chrono::steady_clock::now() < until && !::testing::Test::HasFailure()) {
        RunOnceLock lock(probe.LockFile());
        if (!lock.TryAcquire()) break;
        lock.Release();
        std::this_thread::sleep_for(20ms);
    }
    {
        TCustom_ApplicationRunOnce second("ATOM");
        second.ActivateRetryTime = 300ms;
        EXPECT_TRUE(second.ActivateUI()) << "the child holds the lock";
    }
    holder.terminate(100ms);
    // The lock file is still on disk after the holder's end; only a held lock may count, not the
    // file.
    TCustom_ApplicationRunOnce third("ATOM");
    EXPECT_FALSE(third.ActivateUI());
}

TEST_F(RunOnceTest, RunWindowReleasesEverythingWhenTheFormFails) {
    TCustom_ApplicationRunOnce guard("ATOM");
    EXPECT_THROW(guard.RunWindow([]() -> std::unique_ptr<QWidget> { throw std::runtime_error("no window"); }),
                 std::runtime_error);
    // The first guard still exists here, so its destructor cannot be what freed the lock.
    TCustom_ApplicationRunOnce next("ATOM");
    EXPECT_FALSE(next.ActivateUI()) << "the lock was released";
}

TEST_F(RunOnceTest, CloseUIEndsTheRunningWindowsLoop) {
    TCustom_ApplicationRunOnce closer("ATOM");
    TCustom_ApplicationRunOnce running("ATOM");
    bool closed = false;
    // Runs inside the loop that RunWindow starts, so both guards work on one thread and closed is
    // set only if CloseUI returns there.
    QTimer::singleShot(100, [&] { closed = closer.CloseUI(); });
    // A loop that CloseUI failed to end stops with 7 instead of hanging, and the check for 0 then
    // fails.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(7); });  // bound
    EXPECT_EQ(running.RunWindow([this] { return window("running"); }), 0);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(fs::exists(running.SocketFile()));
    EXPECT_FALSE(closer.CloseUI()) << "nobody runs any more";
}

}  // namespace
}  // namespace vexa
