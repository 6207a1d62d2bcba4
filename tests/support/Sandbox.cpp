#include "tests/support/Sandbox.h"

namespace vexa::test {

Sandbox::Sandbox() : dir_("vexa-sandbox") {
    std::filesystem::create_directories(registryDir());
    std::filesystem::create_directories(runDir());
    std::filesystem::create_directories(tempDir());
    std::filesystem::create_directories(dir_.path() / "config");
    environment_.set("VEXA_REGISTRY_DIR", registryDir().string());
    environment_.set("VEXA_RUN_DIR", runDir().string());
    environment_.set("VEXA_EVENTLOG_FILE", eventLogFile().string());
    environment_.set("XDG_CONFIG_HOME", (dir_.path() / "config").string());
    for (const char* name : {"TMP", "TEMP", "TMPDIR"}) environment_.set(name, tempDir().string());
}

std::string Sandbox::eventLog() const { return readFile(eventLogFile()); }

}  // namespace vexa::test
