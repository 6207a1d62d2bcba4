#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tests/support/TempDir.h"

namespace vexa::test {

// Points every VEXA_* location (registry hives, run folder, event-log file, temp and
// XDG config) at a private temporary folder for the life of the object, and restores
// the previous environment afterwards. Create it before any thread starts.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path registryDir() const { return dir_.path() / "registry"; }
    std::filesystem::path runDir() const { return dir_.path() / "run"; }
    std::filesystem::path eventLogFile() const { return dir_.path() / "eventlog.jsonl"; }
    std::filesystem::path tempDir() const { return dir_.path() / "tmp"; }

    // The event-log file's lines so far.
    std::string eventLog() const;

    // Moves the machine hive (HKEY_LOCAL_MACHINE) or the user's hive (HKEY_CURRENT_USER)
    // away and puts a folder in its place: from then on nothing can be read from it or
    // written to it (also for root, whom file modes do not stop).
    void blockMachineHive() const;
    void blockUserHive() const;
    std::filesystem::path userHive() const { return dir_.path() / "config" / "vexa" / "user.db"; }

private:
    void set(const std::string& name, const std::string& value);
    TempDir dir_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace vexa::test
