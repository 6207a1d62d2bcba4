#include "tests/support/Sandbox.h"

#include <cstdlib>

namespace vexa::test {

Sandbox::Sandbox() : dir_("vexa-sandbox") {
    std::filesystem::create_directories(registryDir());
    std::filesystem::create_directories(runDir());
    std::filesystem::create_directories(tempDir());
    std::filesystem::create_directories(dir_.path() / "config");
    set("VEXA_REGISTRY_DIR", registryDir().string());
    set("VEXA_RUN_DIR", runDir().string());
    set("VEXA_EVENTLOG_FILE", eventLogFile().string());
    set("XDG_CONFIG_HOME", (dir_.path() / "config").string());
    set("TMP", tempDir().string());
    set("TEMP", tempDir().string());
    set("TMPDIR", tempDir().string());
}

Sandbox::~Sandbox() {
    for (const auto& [name, value] : saved_) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
}

void Sandbox::set(const std::string& name, const std::string& value) {
    if (!saved_.count(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
}

std::string Sandbox::eventLog() const { return readFile(eventLogFile()); }

}  // namespace vexa::test
