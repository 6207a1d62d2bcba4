#include "framework/process/TempFolders.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "framework/core/Exception.h"
#include "framework/process/Environment.h"
#include "platform/service/ProgramArgs.h"
#include "platform/text/UpperCase.h"

namespace vexa {

namespace fs = std::filesystem;

namespace {

struct TState {
    bool initialised = false;
    TGUID runGuid;
    std::string originFolder;
    std::string chosenFolder;
    std::string privateFolder;
    bool tempParamHandled = false;
};

std::recursive_mutex& stateMutex() {
    static std::recursive_mutex m;
    return m;
}

TState& state() {
    static TState s;
    return s;
}

std::string withSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string withoutSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// The user's folders as the desktop names them (XDG user directories), "$HOME"
// expanded; a folder the desktop does not name gets its usual place in the home folder.
std::map<std::string, std::string> userFolders() {
    std::map<std::string, std::string> named;
    const char* homeEnv = std::getenv("HOME");
    const std::string home = homeEnv ? homeEnv : "";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string configDir = config && *config ? config : home + "/.config";
    std::ifstream in(configDir + "/user-dirs.dirs");
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        std::string value = TrimBlanks(line.substr(eq + 1));
        if (value.size() > 1 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        named[TrimBlanks(line.substr(0, eq))] = value;
    }
    auto folder = [&](const char* key, const char* fallback) -> std::string {
        const auto it = named.find(key);
        if (it != named.end() && !it->second.empty()) return withoutSlash(it->second);
        return home.empty() ? std::string() : home + "/" + fallback;
    };
    std::map<std::string, std::string> out;
    out["DOCUMENTS"] = folder("XDG_DOCUMENTS_DIR", "Documents");
    const std::string downloads = folder("XDG_DOWNLOAD_DIR", "Downloads");
    std::error_code ec;
    out["DOWNLOADS"] = fs::is_directory(downloads, ec) ? downloads : out["DOCUMENTS"];
    out["MUSIC"] = folder("XDG_MUSIC_DIR", "Music");
    out["PICTURES"] = folder("XDG_PICTURES_DIR", "Pictures");
    out["CAMERA"] = out["PICTURES"];
    out["MOVIES"] = folder("XDG_VIDEOS_DIR", "Videos");
    return out;
}

// The module initialisation. Only the explicit call at start-up writes the
// environment; a first use elsewhere (possibly on another thread) settles the state
// without touching it.
void initialiseLocked(bool writeEnvironment) {
    TState& s = state();
    s = TState{};
    s.initialised = true;
    s.runGuid = NewGuid();
    const char* origin = std::getenv("ORIGIN_TEMP");
    s.originFolder = origin ? origin : EnvironmentTempPath();
    if (!writeEnvironment) return;
    if (origin) {
        SetEnvironmentVariable("TEMP", s.originFolder);
        SetEnvironmentVariable("TMP", s.originFolder);
    } else {
        SetEnvironmentVariable("ORIGIN_TEMP", s.originFolder);
    }
    const auto folders = userFolders();
    for (const char* name : {"DOCUMENTS", "DOWNLOADS", "MUSIC", "PICTURES", "CAMERA", "MOVIES"})
        SetDefaultEnvironmentVariable(name, folders.at(name));
}

TState& initialisedState() {
    if (!state().initialised) initialiseLocked(false);
    return state();
}

std::string programBaseName() {
    return fs::path(platform::ProgramArgs::ProgramPath()).stem().string();
}

}  // namespace

void ProcessProcsInitialization() {
    std::lock_guard lock(stateMutex());
    initialiseLocked(true);
}

TGUID RunGuid() {
    std::lock_guard lock(stateMutex());
    return initialisedState().runGuid;
}

std::string TempFolder() {
    std::lock_guard lock(stateMutex());
    const TState& s = initialisedState();
    return s.chosenFolder.empty() ? EnvironmentTempPath() : s.chosenFolder;
}

std::string TempFolderOrigin() {
    std::lock_guard lock(stateMutex());
    const TState& s = initialisedState();
    return s.originFolder.empty() ? TempFolder() : s.originFolder;
}

std::string PrivateTempFolder() {
    std::lock_guard lock(stateMutex());
    return initialisedState().privateFolder;
}

bool TempParamHandled() {
    std::lock_guard lock(stateMutex());
    return initialisedState().tempParamHandled;
}

bool DebuggerAttached() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
    return false;
}

void SetTempFolder(const std::string& Value) {
    std::lock_guard lock(stateMutex());
    TState& s = initialisedState();
    const std::string folder = withSlash(ExpandEnvironmentText(Value));
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw Exception("Verzeichnis " + folder + " ist nicht vorhanden");
    s.chosenFolder = folder;
    const std::string env = DebuggerAttached() && !TempFolderOrigin().empty() ? TempFolderOrigin() : folder;
    SetEnvironmentVariable("TEMP", env);
    SetEnvironmentVariable("TMP", env);
}

std::string SetupTempFolder(const std::string& Text) {
    std::lock_guard lock(stateMutex());
    TState& s = initialisedState();
    s.tempParamHandled = true;

    std::string folder = TrimBlanks(Text);
    if (folder.empty()) folder = TrimBlanks(s.originFolder).empty() ? EnvironmentTempPath() : s.originFolder;
    std::erase(folder, '"');
    folder = withSlash(folder);
    const std::string guidText = GuidToString(s.runGuid);
    if (platform::toUpperUtf8(programBaseName().substr(0, 3)) == "QX_") folder += guidText + "/";

    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) return {};

    // Probe: the folder must take a file of ours.
    const std::string probe = folder + guidText + "." + guidText;
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        if (!out) throw Exception("Cannot create file \"" + probe + "\"");
    }
    const std::string origin = s.originFolder;
    if (DebuggerAttached()) {
        if (!origin.empty()) {
            SetEnvironmentVariable("TEMP", origin);
            SetEnvironmentVariable("TMP", origin);
        }
    } else {
        SetEnvironmentVariable("TEMP", folder);
        SetEnvironmentVariable("TMP", folder);
        s.privateFolder = folder;
    }
    fs::remove(probe, ec);
    return folder;
}

}  // namespace vexa
