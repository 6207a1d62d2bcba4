/*
 * Builds the process's parameter list from the command line and then from an ini file's
 * [STARTPARAMS] section, and answers queries by name. Lookups return the first match, so the
 * command line, added first, wins over the file. GetCheckParam and GetParamValue also record the
 * names asked for, from which RequestedParams makes its report. The constructor goes on to prepare
 * the temp folder and apply the processor mask, so both can be set from either source; the
 * destructor removes the folder when it is the run's own.
 */
#include "framework/process/ApplicationParamList.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <memory>

#include "framework/core/Format.h"
#include "framework/process/CPUInfo.h"
#include "framework/process/Environment.h"
#include "framework/process/TempFolders.h"
#include "framework/shell/HeldFolder.h"
#include "platform/service/ProgramArgs.h"
#include "platform/text/UpperCase.h"
#include "platform/text/Utf.h"

namespace vexa {

namespace fs = std::filesystem;

namespace {

std::unique_ptr<TApplicationParamList>& processList() {
    static std::unique_ptr<TApplicationParamList> list;
    return list;
}

// Upper case that keeps byte offsets, so a position found in it is one in the text.
std::string upperKeepingOffsets(std::string_view s) {
    // Full upper-casing can change the byte length of a text; in that case only ASCII a to z are
    // raised, which leaves every byte in its place.
    std::string u = platform::toUpperUtf8(s);
    if (u.size() == s.size()) return u;
    u.assign(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

// Unsigned 64-bit number, decimal or hexadecimal after "$"; 0 when it is none.
std::uint64_t parseMask(const std::string& text) {
    std::uint64_t value = 0;
    const bool hex = !text.empty() && text[0] == '$';
    const char* first = text.data() + (hex ? 1 : 0);
    const char* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(first, last, value, hex ? 16 : 10);
    // Trailing characters, an overflow or a bare "$" give 0, which the caller takes for no mask:
    // "$0F" is 15, but "15x" is 0.
    if (ec != std::errc() || ptr != last || first == last) return 0;
    return value;
}

}  // namespace

TApplicationParamList::TApplicationParamList() {
    const int count = platform::ProgramArgs::ParamCount();
    if (count > 0) {
        Add(platform::ProgramArgs::ProgramPath());
        for (int i = 1; i <= count; ++i) Add(platform::ProgramArgs::ParamStr(i));
    }
    // Read after the command line, because the INIFILE parameter may name the file, and before the
    // TEMP and affinity lookups, which may find their values in it.
    ReadIniFile();
    if (!TempParamHandled()) {
        // A TEMP parameter naming a folder that cannot be made, or that refuses the
        // probe file, falls back to the default folder; only that one's probe may fail
        // the list. A default folder that cannot be made leaves the run without a
        // private folder (temporary files then go to the process's folder).
        std::string folder;
        try {
            folder = SetupTempFolder(GetParamValue("TEMP"));
        } catch (const std::exception&) {
        }
        if (folder.empty()) folder = SetupTempFolder("");
        fTempFolderDelete = folder;
    }
    ApplyProcessAffinityParam();
}

TApplicationParamList::~TApplicationParamList() {
    // Only a folder of the run's own (named by the run GUID) is removed with the list.
    try {
        if (!fTempFolderDelete.empty() &&
            fTempFolderDelete.find(GuidToString(RunGuid())) != std::string::npos) {
            // Through held folders: a folder in it swapped for a link while this runs
            // never takes the removal elsewhere.
            std::string folder = fTempFolderDelete;
            while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
            filesteps::RemoveTree(folder);
        }
    } catch (...) {
        // What cannot be removed stays for the system's own clean-up of its temp folder.
    }
}

void TApplicationParamList::ReadIniFile() {
    try {
        std::string iniFile = GetParamValue("INIFILE");
        std::error_code ec;
        // An INIFILE that names nothing existing is passed over for the file beside the program:
        // for a program "server" that is "server.INI", then "server.ini", which differ on a
        // case-sensitive file system.
        if (iniFile.empty() || !fs::exists(iniFile, ec)) {
            fs::path program(platform::ProgramArgs::ProgramPath());
            iniFile = fs::path(program).replace_extension(".INI").string();
            if (!fs::exists(iniFile, ec)) iniFile = fs::path(program).replace_extension(".ini").string();
        }
        std::ifstream in(iniFile);
        if (!in) return;
        bool inStartSection = false;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty() && line[0] == '[') {
                // Case and spaces in a header do not matter, so "[Start Params]" opens the section
                // too, and a different header closes it. The bracket must stand in the first
                // column; an indented one is treated as an ordinary line.
                std::string header = TrimBlanks(line);
                std::erase(header, ' ');
                inStartSection = platform::toUpperUtf8(header) == "[STARTPARAMS]";
                continue;
            }
            if (!inStartSection) continue;
            const std::string item = TrimBlanks(line);
            if (!item.empty()) Add(item);
        }
    } catch (...) {
    }
}

void TApplicationParamList::NoteRequestedParam(const std::string& Name) {
    // Reduces the forms of a name to one entry: "-Port:" and "/PORT" are both recorded as "PORT",
    // once. A name that then begins with "$" is not recorded.
    std::string name = platform::toUpperUtf8(TrimBlanks(Name));
    const auto start = name.find_first_not_of(" -/\\");
    name = start == std::string::npos ? std::string() : name.substr(start);
    std::erase(name, ':');
    std::erase(name, '=');
    if (name.empty() || name[0] == '$') return;
    if (fRequestedParams.IndexOf(name) < 0) fRequestedParams.Add(name);
}

// Compares whole names: an entry loses one leading "-", "/" or "\" and everything from the first
// colon or equals sign, so "-Debug=1" answers to "debug". Value itself is only upper-cased and
// must come without a prefix. A failure on the way counts as not set.
bool TApplicationParamList::GetCheckParam(const std::string& Value) {
    try {
        NoteRequestedParam(Value);
        const std::string wanted = platform::toUpperUtf8(Value);
        for (const std::string& item : *this) {
            std::string s = platform::toUpperUtf8(item);
            if (!s.empty() && (s[0] == '-' || s[0] == '/' || s[0] == '\\')) s.erase(0, 1);
            s = s.substr(0, s.find(':'));
            s = s.substr(0, s.find('='));
            if (TrimBlanks(s) == wanted) return true;
        }
    } catch (...) {
    }
    return false;
}

// Narrower than GetCheckParam in form, as only "/NAME:" counts, but it may stand anywhere in an
// entry: "-PORT:80" and "/PORT=80" are not found. The request is not recorded.
int TApplicationParamList::GetParamIndex(const std::string& Param) const {
    try {
        const std::string key = "/" + upperKeepingOffsets(Param) + ":";
        for (int i = 0; i < Count(); ++i)
            if (upperKeepingOffsets((*this)[i]).find(key) != std::string::npos) return i;
    } catch (...) {
    }
    return -1;
}

std::string TApplicationParamList::GetParamValue(const std::string& Param) {
    try {
        NoteRequestedParam(Param);
        const std::string key = "/" + upperKeepingOffsets(Param) + ":";
        for (const std::string& item : *this) {
            // Searched in an upper-case copy but cut from the original, so the value keeps its
            // case; this relies on equal byte offsets. For "port" the key "/PORT:" is found in
            // "/Port:8080" at 0, and the value starts at 6. A missing parameter and an empty value
            // both give an empty text.
            const std::size_t at = upperKeepingOffsets(item).find(key);
            if (at == std::string::npos) continue;
            // The value follows the key where the key stands, also when other text
            // comes before it.
            return std::string(platform::utf16Prefix(std::string_view(item).substr(at + key.size()), 255));
        }
    } catch (...) {
    }
    return {};
}

int TApplicationParamList::GetParamValueInt(const std::string& Param) {
    const std::string value = TrimBlanks(GetParamValue(Param));
    // A missing or empty parameter gives -1, the same as a value of -1; any other text that is not
    // an int raises EConvertError.
    if (value.empty()) return -1;
    int result = 0;
    const bool negative = value[0] == '-';
    const char* first = value.data() + ((negative || value[0] == '+') ? 1 : 0);
    const char* last = value.data() + value.size();
    unsigned magnitude = 0;
    const auto [ptr, ec] = std::from_chars(first, last, magnitude, 10);
    // The sign is split off because int reaches one further down than up: 2147483648 is allowed
    // only with a minus. It is negated as long long, since it does not fit an int.
    const unsigned limit = negative ? 2147483648u : 2147483647u;
    if (first == last || ec != std::errc() || ptr != last || magnitude > limit)
        throw EConvertError("'" + value + "' is not a valid integer value");
    result = negative ? static_cast<int>(-static_cast<long long>(magnitude)) : static_cast<int>(magnitude);
    return result;
}

void TApplicationParamList::SetParamValue(const std::string& Param, const std::string& Value) {
    const std::string name = platform::toUpperUtf8(TrimBlanks(Param));
    int index = GetParamIndex(name);
    // A new parameter gets a placeholder entry first, so both cases end in the same SetString. For
    // an existing one the whole entry is replaced, including text before the key.
    if (index < 0) index = Add("$");
    SetString(index, "/" + name + ":" + TrimBlanks(Value));
}

void TApplicationParamList::DeleteParam(const std::string& AParam) {
    const int index = GetParamIndex(AParam);
    // Leaves alone both a miss (-1) and entry 0, where the constructor puts the program path when
    // there are arguments.
    if (index > 0) Delete(index);
}

TStringList TApplicationParamList::RequestedParams(bool AHiddenValues) {
    // A sorted copy, because the lookups below run NoteRequestedParam, which may add to
    // fRequestedParams and must not disturb the loop.
    std::vector<std::string> names(fRequestedParams.begin(), fRequestedParams.end());
    std::sort(names.begin(), names.end());
    std::vector<std::string> set, unset;
    for (const std::string& n : names) {
        if (!AHiddenValues && n.find('$') != std::string::npos) continue;
        (GetCheckParam(n) ? set : unset).push_back(n);
    }
    TStringList report;
    report.Add("Gesetzte abgefragte Parameter:");
    for (const std::string& n : set) {
        std::string shown;
        // The name alone decides, so "DBPASSWORD" is masked too and its value never reaches the
        // report.
        if (n.find("PASSWORD") != std::string::npos) {
            shown = "*********";
        } else {
            const std::string value = GetParamValue(n);
            // A parameter in a form that GetParamValue does not read, such as "-DEBUG", is also
            // reported as a set flag.
            shown = TrimBlanks(value).empty() ? "Flag ist gesetzt" : value;
        }
        report.Add("   " + n + "         " + shown);
    }
    report.Add("");
    report.Add("Nicht angegebene abgefragte Parameter:");
    for (const std::string& n : unset) report.Add("   " + n);
    return report;
}

std::string TApplicationParamList::TempFolder() const {
    // Without the qualifier the name would find this method again and recurse without end.
    return vexa::TempFolder();
}
void TApplicationParamList::SetTempFolder(const std::string& Value) {
    vexa::SetTempFolder(Value);
}
std::string TApplicationParamList::TempFolderOrigin() const {
    return vexa::TempFolderOrigin();
}

void TApplicationParamList::ApplyProcessAffinityParam() {
    try {
        std::string v = GetParamValue("PROCESSAFFINITYMASK");
        std::erase_if(v, [](char c) { return static_cast<unsigned char>(c) <= ' '; });
        v = platform::toUpperUtf8(v);
        if (v.empty()) return;
        // The first letter alone decides, so a hexadecimal mask needs its "$": "A0" selects all
        // processors, "$A0" is the mask 160. P and E fall back to all processors when the count of
        // their kind is 0.
        switch (v[0]) {
            case 'A':
                TCPUInfo::UseAllProcessors();
                break;
            case 'P':
                if (TCPUInfo::PerformanceProcessorCount() > 0)
                    TCPUInfo::UsePerformanceProcessors();
                else
                    TCPUInfo::UseAllProcessors();
                break;
            case 'E':
                if (TCPUInfo::EfficiencyProcessorCount() > 0)
                    TCPUInfo::UseEfficiencyProcessors();
                else
                    TCPUInfo::UseAllProcessors();
                break;
            default:
                // A mask of 0, which is also the result for unreadable text, leaves the affinity
                // unchanged.
                if (const std::uint64_t mask = parseMask(v)) TCPUInfo::SetProcessAffinity(mask);
        }
    } catch (...) {
    }
}

TApplicationParamList& ApplicationParamList() {
    auto& list = processList();
    if (!list) list = std::make_unique<TApplicationParamList>();
    return *list;
}

void FreeApplicationParamList() {
    // Destroys the list, so references handed out earlier dangle; the next ApplicationParamList
    // call builds a new one from the start.
    processList().reset();
}

}  // namespace vexa
