#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/PassableFolders.h"
#include "tests/support/Sandbox.h"

namespace vexa::test {

// Runs a part of a test as a user without rights on the machine's registry. Tests run as
// root in CI; the part that concerns such a user runs in a child of the test program
// that has dropped to "nobody" and runs the same test again, alone:
//
//     if (!InUnprivilegedRun()) {
//         ... prepare as root, ShareSandboxReadOnly(sandbox, user) ...
//         ExpectThisTestPassesAs(user);   // the part below, as nobody
//         ... check what the child left ...
//         return;
//     }
//     ... the part as nobody (the environment is the parent's, the sandbox too) ...
struct UnprivilegedUser {
    uid_t uid;
    gid_t gid;
};

// "nobody", when this process may become it (it runs as root); otherwise empty and the
// reason in `why` (the test then skips).
std::optional<UnprivilegedUser> NobodyUser(std::string& why);

// True in the child that RunThisTestAs started.
bool InUnprivilegedRun();

// Runs the test now running again, alone, in a child of this test program as `user`,
// with this process's environment; the child's exit code and output. Bounded.
CommandResult RunThisTestAs(const UnprivilegedUser& user,
                            std::chrono::milliseconds limit = std::chrono::seconds(120));

// The same child left running beside the test (a racer), its output in `logFile`; killed
// and reaped when the object goes.
class UnprivilegedChild {
public:
    UnprivilegedChild(const UnprivilegedUser& user, const std::string& logFile);
    ChildProcess& process() { return *child_; }

private:
    std::unique_ptr<PassableFile> program_;
    std::unique_ptr<PassableFile> screens_;
    std::unique_ptr<ChildProcess> child_;
};

// RunThisTestAs, and expects the child's run of the test to pass.
void ExpectThisTestPassesAs(const UnprivilegedUser& user);

// Lets `user` into the sandbox as an administrator without write rights on the machine's
// registry: the folders can be passed, the machine hive's files read but not written; the
// user's own hive folder (XDG config), the temp folder and the run folder are the user's.
void ShareSandboxReadOnly(const Sandbox& sandbox, const UnprivilegedUser& user);

}  // namespace vexa::test
