#pragma once
#include <filesystem>

namespace vexa::test {

// The options of the sanitizer runtimes in a sanitized build: the test programs' own
// defaults (read before main(), see TestMain.cpp) and, through the environment, those of
// every program a test starts. Options set in the shell take their place.
// intercept_tls_get_addr=0: this compiler's sanitizer runtime cannot tell the layout of
// glibc 2.36's dynamic TLS blocks ("Can't guess glibc version"), records bogus ranges for
// the Firebird modules' thread-locals and its leak checker then crashes on them at exit
// ("Tracer caught signal 11"), failing the test with no leak found. Without the
// interception the checker still scans every thread's static TLS.
inline constexpr char kAsanOptions[] = "detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0";
inline constexpr char kUbsanOptions[] = "print_stacktrace=1:halt_on_error=1";

// Every test process starts from the same state, whatever the machine and whatever ran
// before: the user's and the machine's locations (home and temp folders, XDG config, data,
// state and runtime folders, the registry hives, the run folder, the event-log file, the
// current folder) point into a fresh folder of the process's own, removed when it ends; no session
// bus and no display of the desktop is reached: Qt draws offscreen, with none of the
// desktop's scaling, style or theme; the locale is C.UTF-8; a sanitized build's runtimes
// get the options below. So no test reads the user's ~/.config, no two test processes
// meet in a shared folder, and a plain ctest from any shell runs as scripts/test does. A
// Sandbox inside a test narrows this further for that test. Child processes inherit the
// environment and keep it (they are part of their parent's test). Made once, by the
// tests' main(), before any thread starts.
class TestProcessEnvironment {
public:
    TestProcessEnvironment();
    ~TestProcessEnvironment();
    TestProcessEnvironment(const TestProcessEnvironment&) = delete;
    TestProcessEnvironment& operator=(const TestProcessEnvironment&) = delete;

    // Empty in a child process of a test (the parent's folder is in use).
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

}  // namespace vexa::test
