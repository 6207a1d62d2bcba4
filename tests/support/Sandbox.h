#pragma once
#include <filesystem>
#include <string>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

namespace vexa::test {

// Points every VEXA_* location (registry hives, run folder, event-log file, temp and
// XDG config) at a private temporary folder for the life of the object, and restores
// the previous environment afterwards. Create it before any thread starts.
class Sandbox {
public:
    Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path registryDir() const { return dir_.path() / "registry"; }
    std::filesystem::path runDir() const { return dir_.path() / "run"; }
    std::filesystem::path eventLogFile() const { return dir_.path() / "eventlog.jsonl"; }
    std::filesystem::path tempDir() const { return dir_.path() / "tmp"; }

    // The event-log file's lines so far.
    std::string eventLog() const;

private:
    TempDir dir_;
    ScopedEnvironment environment_;  // put back before the folder goes
};

}  // namespace vexa::test
