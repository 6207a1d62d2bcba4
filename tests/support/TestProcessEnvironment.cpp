#include "tests/support/TestProcessEnvironment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include "tests/support/PassableFolders.h"

namespace vexa::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRootVariable = "VEXA_TEST_PROCESS_ROOT";

void makeFolder(const fs::path& folder, mode_t mode) {
    fs::create_directories(folder);
    if (::chmod(folder.c_str(), mode) != 0) throw std::runtime_error("chmod failed: " + folder.string());
}

}  // namespace

TestProcessEnvironment::TestProcessEnvironment() {
    if (const char* inherited = std::getenv(kRootVariable); inherited && *inherited) return;

    // Servers and children that drop to an unprivileged user reach their folders inside:
    // when the system temp folder lies in a folder only its owner may pass (TMPDIR in a
    // root user's home), the folder is made under /tmp or /var/tmp instead. When no such
    // place exists it stays where it is, and the tests that need another user skip,
    // naming the closed folder.
    std::string why;
    const fs::path base = PassableBase(fs::temp_directory_path(), why).value_or(fs::temp_directory_path());
    std::string pattern = (base / "vexa-testproc-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    root_ = pattern;
    // Others may pass through, not list; the temp folder is open to all like /tmp; the
    // runtime folder is the user's alone, as the XDG rules want it.
    makeFolder(root_, 0711);
    makeFolder(root_ / "tmp", 01777);
    makeFolder(root_ / "runtime", 0700);
    for (const char* folder : {"home", "config", "data", "state", "registry", "run", "work"})
        makeFolder(root_ / folder, 0755);

    const auto set = [](const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); };
    set(kRootVariable, root_);
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) set(name, root_ / "tmp");
    set("HOME", root_ / "home");
    set("XDG_CONFIG_HOME", root_ / "config");
    set("XDG_DATA_HOME", root_ / "data");
    set("XDG_STATE_HOME", root_ / "state");
    set("XDG_RUNTIME_DIR", root_ / "runtime");
    set("VEXA_REGISTRY_DIR", root_ / "registry");
    set("VEXA_RUN_DIR", root_ / "run");
    set("VEXA_EVENTLOG_FILE", root_ / "eventlog.jsonl");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Windows of the tests and of the programs they start draw offscreen (the window tests
    // add their screens to it), whatever display, scaling or style the shell has.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                             "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI",
                             "QT_STYLE_OVERRIDE", "QT_QPA_PLATFORMTHEME"})
        ::unsetenv(name);
    ::setenv("ASAN_OPTIONS", kAsanOptions, 0);
    ::setenv("UBSAN_OPTIONS", kUbsanOptions, 0);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::unsetenv("LANGUAGE");
    fs::current_path(root_ / "work");
}

TestProcessEnvironment::~TestProcessEnvironment() {
    if (root_.empty()) return;
    std::error_code ec;
    fs::current_path("/", ec);
    fs::remove_all(root_, ec);
}

}  // namespace vexa::test
