#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace vexa::test {

// Tests run as root hand parts to an unprivileged user (servers' mail processes, children
// dropped to nobody). That user reaches a file only when every folder on its way lets
// others pass, which a checkout or a TMPDIR in a private folder (a root user's home, a
// folder made by mktemp -d) does not.

// The first folder from "/" down to `folder` (itself included) that users other than its
// owner cannot pass (no execute right for others); empty when all of them can be passed.
std::filesystem::path ClosedFolderOnTheWayTo(const std::filesystem::path& folder);

// A folder in which folders other users must reach can be made: the given candidate, else
// the system temp folder, /tmp or /var/tmp, the first whose way is open. Empty when none
// is, and `why` names the closed folder on the candidate's way.
std::optional<std::filesystem::path> PassableBase(const std::filesystem::path& candidate, std::string& why);

// PassableBase for the test process's temp folder (the one every test process makes for
// itself, not a Sandbox's private one); throws with the reason when there is none.
std::filesystem::path PassableTempBase();

// A file that another user must reach (a program to run, a file to read): the file itself
// when its way is open, otherwise a link or copy of it (same mode) in a private folder
// (0711) that others can pass; removed on destruction. Throws with the closed folder
// named when no such folder can be made.
class PassableFile {
public:
    explicit PassableFile(const std::filesystem::path& file);
    ~PassableFile();
    PassableFile(const PassableFile&) = delete;
    PassableFile& operator=(const PassableFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path folder_;  // empty when the file is used where it is
    std::filesystem::path path_;
};

}  // namespace vexa::test
