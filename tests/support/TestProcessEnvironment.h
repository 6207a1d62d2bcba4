#pragma once
#include <filesystem>

namespace vexa::test {

// Every test process starts from the same state, whatever the machine and whatever ran
// before: the user's and the machine's locations (home and temp folders, XDG config, data,
// state and runtime folders, the registry hives, the run folder, the event-log file, the
// current folder) point into a fresh folder of the process's own, removed when it ends; no session
// bus of the desktop is reached; the locale is C.UTF-8. So no test reads the user's
// ~/.config, and no two test processes meet in a shared folder. A Sandbox inside a test
// narrows this further for that test. Child processes inherit the environment and keep
// it (they are part of their parent's test). Made once, by the tests' main(), before any
// thread starts.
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
