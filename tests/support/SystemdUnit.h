#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace vexa::test {

// A systemd unit file as the tests read it: every assignment of a key in a section, in
// order (comments and blank lines skipped; an empty assignment clears the list before
// it, as systemd reads list settings).
class SystemdUnit {
public:
    explicit SystemdUnit(const std::filesystem::path& file);

    const std::filesystem::path& File() const { return file_; }
    // Each assignment's value.
    std::vector<std::string> Values(const std::string& section, const std::string& key) const;
    // The last assignment's value; empty when there is none.
    std::string Value(const std::string& section, const std::string& key) const;
    // The blank-separated words of every assignment.
    std::vector<std::string> Words(const std::string& section, const std::string& key) const;

    // A copy in aFolder whose ExecStart names aProgram (verify wants it to exist).
    std::filesystem::path CopyWithProgram(const std::filesystem::path& aFolder, const std::string& aProgram) const;

private:
    struct Assignment {
        std::string section, key, value;
    };
    std::filesystem::path file_;
    std::string text_;
    std::vector<Assignment> assignments_;
};

// Where systemd-analyze is installed; empty when it is not.
std::string SystemdAnalyze();
// "systemd-analyze verify" of a copy of the unit that starts aProgram.
CommandResult VerifyUnit(const SystemdUnit& aUnit, const std::string& aProgram);
// The overall exposure that "systemd-analyze security --offline=yes" rates the unit
// with (0.0 safe .. 10.0 unsafe); nullopt when its output holds none.
std::optional<double> SecurityExposure(const SystemdUnit& aUnit);

}  // namespace vexa::test
