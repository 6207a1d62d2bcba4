#include "framework/toolbox/Toolbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "framework/core/Guid.h"
#include "framework/crypto/Base64.h"
#include "framework/toolbox/CallQueue.h"
#include "framework/strings/ServicesStringHelper.h"
#include "framework/toolbox/TerminalClientHook.h"
#include "framework/version/FileVersion.h"
#include "framework/version/VersionInfo.h"
#include "platform/env/ExpandEnvironment.h"
#include "platform/text/Utf.h"

namespace vexa {

namespace fs = std::filesystem;

namespace {

// ---- terminal client hook
std::mutex& hookLock() {
    static std::mutex m;
    return m;
}
TerminalClientHook& hookStorage() {
    static TerminalClientHook h;
    return h;
}

// ---- message pump of AsyncExecution
struct MessagePump {
    std::mutex lock;
    std::function<void()> pump;
    std::thread::id owner;
};
MessagePump& messagePump() {
    static MessagePump p;
    return p;
}

// The length of the UTF-8 sequence at s[i] and its code point; an invalid byte counts
// as one character of its own (U+FFFD).
std::size_t nextCodePoint(const std::string& s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        cp = 0xFFFD;
        return 1;
    }
    cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            cp = 0xFFFD;
            return 1;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    return len;
}

std::string systemMessage(int code) {
    char buf[256];
    return ::strerror_r(code, buf, sizeof buf);  // GNU variant; the process's language
}

// Text of a message number: errno texts, plus the one platform number the tool box
// itself produces ("cannot complete").
std::string messageOf(int code) {
    if (code == 1003) return "Cannot complete this function.";
    if (code == 0) return systemMessage(0);
    if (::strerrorname_np(code) == nullptr) return {};
    return systemMessage(code);
}

std::optional<fs::file_time_type> lastWriteTime(const std::string& name) {
    std::error_code ec;
    const auto t = fs::last_write_time(name, ec);  // follows links
    if (ec) return std::nullopt;
    return t;
}

}  // namespace

// ---- hook

void InstallTerminalClientHook(const TerminalClientHook& aHook) {
    std::lock_guard g(hookLock());
    hookStorage() = aHook;
}

TerminalClientHook InstalledTerminalClientHook() {
    std::lock_guard g(hookLock());
    return hookStorage();
}

// ---- exception

void EToolboxException::RaiseIt(const std::string& aMessage) { throw EToolboxException(aMessage); }

// ---- identifiers and Remote Desktop

std::string TToolbox::ShortUID() {
    const auto bytes = NewGuid().toBytes();
    std::string text = Base64EncodeStr(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    std::string kept;
    for (char c : text)
        if (c != '+' && c != '/' && c != '=') kept += c;
    return kept.size() > 1 ? kept.substr(1, 10) : std::string();
}

bool TToolbox::TerminalModeRunning() {
    const TerminalClientHook hook = InstalledTerminalClientHook();
    if (!hook.remoteSession || !hook.checkTerminalClient) return false;
    return hook.remoteSession() && hook.checkTerminalClient(false);
}

// ---- file facts

int TToolbox::CompareFilesByVersionAndFileDate(const std::string& aFileName1, const std::string& aFileName2) {
    // One reader per file: a file without a file-version item must not take the other
    // file's version (it counts as 0.0.0.0).
    const IFileVersionPtr v1 = CreateFileVersion(TVersionInfo(aFileName1).FileVersion());
    const IFileVersionPtr v2 = CreateFileVersion(TVersionInfo(aFileName2).FileVersion());
    switch (v1->Compare(*v2)) {
        case 0: return 1;   // the second is lower
        case 2: return -1;  // the second is higher
        default: break;
    }
    const auto t1 = lastWriteTime(aFileName1).value_or(fs::file_time_type::min());
    const auto t2 = lastWriteTime(aFileName2).value_or(fs::file_time_type::min());
    if (t2 > t1) return -1;
    if (t1 > t2) return 1;
    return 0;
}

std::uint64_t TToolbox::FileSize(const std::string& aFileName) {
    struct stat st {};
    if (aFileName.empty() || ::stat(aFileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// ---- disks and volumes

std::uint64_t TToolbox::GetFreeDiskSpace(const std::string& aDirectory) {
    platform::DiskSpace s;
    return platform::queryDiskSpace(aDirectory, s) ? s.freeToCaller : 0;
}

std::uint64_t TToolbox::GetTotalDiskSpace(const std::string& aDirectory) {
    platform::DiskSpace s;
    return platform::queryDiskSpace(aDirectory, s) ? s.total : 0;
}

bool TToolbox::VolumeFreeDiskSpace(const std::string& aDriveLetter, std::uint64_t& aFreeDiskSpace,
                                   std::uint64_t& aTotal) {
    if (TServicesStringHelper::Trim(aDriveLetter).empty() || aDriveLetter.find('\0') != std::string::npos)
        EToolboxException::RaiseIt("Invalid path: '" + aDriveLetter + "'");
    std::error_code ec;
    const fs::path full = fs::absolute(fs::path(aDriveLetter), ec).lexically_normal();
    if (ec) EToolboxException::RaiseIt("Invalid path: '" + aDriveLetter + "'");

    platform::DiskSpace s;
    std::string path = full.string();
    if (path.empty() || path.back() != '/') path += '/';
    if (!platform::queryDiskSpace(path, s)) {
        const std::size_t slash = aDriveLetter.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : aDriveLetter.substr(0, slash + 1);
        if (!platform::queryDiskSpace(folder, s)) {
            // Last way: the volume that holds the path, from the mount table.
            try {
                const auto volume = platform::VolumeCatalog().VolumeOfPath(full.string());
                if (!volume || !platform::queryDiskSpace(volume->mountPoint, s)) return false;
            } catch (...) {
                return false;
            }
        }
    }
    aFreeDiskSpace = s.freeToCaller;
    aTotal = s.total;
    return true;
}

bool TToolbox::CheckMinimalDiskSpace(const std::string& aDirectory, std::uint64_t aNumberOfBytes) {
    std::uint64_t free = 0, total = 0;
    return VolumeFreeDiskSpace(aDirectory, free, total) && free >= aNumberOfBytes;
}

std::string TToolbox::FormatDiskSpace(std::int64_t aDiskspaceInBytes, std::uint8_t aDigits) {
    static const char* const units[] = {" B", " kB", " MB", " GB", " TB", " PB", " EB", " ZB", " YB"};
    const int d = aDigits < 3 ? aDigits : 3;
    int i = 0;
    auto divisorOf = [](int power) { return static_cast<std::int64_t>(std::pow(1024.0, power)); };
    std::int64_t divisor = divisorOf(0);
    while (aDiskspaceInBytes / divisor >= 1024) divisor = divisorOf(++i);

    double v;
    {
        // Truncation while rounding, restored on every way out.
        struct RoundingMode {
            int saved = std::fegetround();
            RoundingMode() { std::fesetround(FE_TOWARDZERO); }
            ~RoundingMode() { std::fesetround(saved); }
        } mode;
        const double scale = std::pow(10.0, d);
        const double raw = static_cast<double>(aDiskspaceInBytes) / static_cast<double>(divisor);
        v = raw >= 0 ? std::trunc(raw * scale + 0.5) / scale : -std::trunc(-raw * scale + 0.5) / scale;
    }
    // Shortest general text with the German decimal separator.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", d, v);
    std::string text = buf;
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    for (char& c : text)
        if (c == '.') c = ',';
    if (text == "-0") text = "0";
    return text + units[i] + " (" + std::to_string(aDiskspaceInBytes) + " Bytes)";
}

std::shared_ptr<platform::VolumeCatalog> TToolbox::GetWMIObject(const std::string& aWMIObjectName) {
    std::string name = aWMIObjectName;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != "winmgmts:\\\\.\\root\\cimv2")
        throw EWMIError(static_cast<std::int32_t>(0x800401E4u), "Invalid syntax");  // MK_E_SYNTAX
    return std::make_shared<platform::VolumeCatalog>();
}

std::string TToolbox::LogicalDiskDeviceID(const std::string& aDrive) {
    const auto volume = GetWMIObject("winmgmts:\\\\.\\root\\cimv2")->VolumeByMountPoint(aDrive);
    return volume ? volume->deviceNumber : std::string();
}

// ---- folders and paths

std::string TToolbox::ParentFolder(const std::string& aFolder) {
    auto excludeTrailing = [](std::string s) {
        if (s.size() > 1 && s.back() == '/') s.pop_back();  // the root stays the root
        return s;
    };
    std::string result = excludeTrailing(TServicesStringHelper::Trim(aFolder));
    while (!result.empty() && result.back() != '/') result.pop_back();
    return excludeTrailing(result);
}

std::string TToolbox::ExpandEnvironmentVar(const std::string& Value) {
    const std::string test = TServicesStringHelper::Dequote(TServicesStringHelper::Trim(Value), U'"');
    if (test.find('%') == std::string::npos) return Value;
    return platform::expandEnvironmentStrings(Value);
}

const char* const TToolbox::WriteAccessProbeName =
    "{7BC34CE0-C273-4B44-B631-2951A5A8E309}.{01019505-8108-446A-922D-C10A2E22E6A1}";

bool TToolbox::FolderCheckWriteAccess(const std::string& aFolderName) {
    // A probe name of its own per call, so that concurrent probes of one folder (other
    // threads or processes) never delete each other's file.
    static std::atomic<std::uint64_t> counter{0};
    bool result = false;
    try {
        std::string probe = aFolderName;
        if (probe.empty() || probe.back() != '/') probe += '/';
        probe += std::string(WriteAccessProbeName) + "." + std::to_string(::getpid()) + "-" +
                 std::to_string(counter.fetch_add(1)) + "-" + ShortUID();
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        ::close(fd);
        struct stat st {};
        result = ::stat(probe.c_str(), &st) == 0;
        if (result) {
            if (::unlink(probe.c_str()) != 0) return result;
            result = ::stat(probe.c_str(), &st) != 0;
        }
    } catch (...) {
    }
    return result;
}

// ---- error texts

std::string TToolbox::ShellErrorMessage(std::int32_t aErrorCode) {
    const auto code = static_cast<std::uint32_t>(aErrorCode);
    int number;
    if ((code >> 16) == 0x8007u) number = static_cast<int>(code & 0xFFFFu);
    else if ((code >> 16) == 0x8027u) number = aErrorCode;  // the Shell's own: no text here
    else number = code == 0 ? 0 : 1003;
    std::string text = messageOf(number);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.')) text.pop_back();
    return text;
}

std::string TToolbox::GetErrorMessage(int aErrorCode) {
    if (aErrorCode == 0) return {};
    if (::strerrorname_np(aErrorCode) == nullptr) return {};
    return systemMessage(aErrorCode);
}

// ---- strings

std::string TToolbox::TrimText(const std::string& aText, int aMaxSize, const std::string& aEndEllipsisText) {
    const auto length = static_cast<long long>(platform::utf16Length(aText));
    if (length <= aMaxSize) return aText;
    const auto ellipsis = static_cast<long long>(platform::utf16Length(aEndEllipsisText));
    if (aMaxSize <= ellipsis) return aEndEllipsisText;
    return std::string(platform::utf16Prefix(aText, static_cast<std::size_t>(aMaxSize - ellipsis))) +
           aEndEllipsisText;
}

std::vector<std::string> TToolbox::SplitString(const std::string& aString, std::u32string_view Separator) {
    std::vector<std::string> parts;
    if (aString.empty()) return parts;
    std::size_t start = 0, i = 0;
    while (i < aString.size()) {
        char32_t cp;
        const std::size_t len = nextCodePoint(aString, i, cp);
        if (Separator.find(cp) != std::u32string_view::npos) {
            parts.push_back(aString.substr(start, i - start));
            start = i + len;
        }
        i += len;
    }
    if (start < aString.size()) parts.push_back(aString.substr(start));
    return parts;
}

bool TToolbox::StringContainsAnyOf(const std::string& aString, std::u32string_view aSearchFor) {
    if (aSearchFor.empty()) return false;
    for (std::size_t i = 0; i < aString.size();) {
        char32_t cp;
        i += nextCodePoint(aString, i, cp);
        if (aSearchFor.find(cp) != std::u32string_view::npos) return true;
    }
    return false;
}

// ---- background execution

void TToolbox::SetMessagePump(std::function<void()> aPump) {
    auto& p = messagePump();
    std::lock_guard g(p.lock);
    p.pump = std::move(aPump);
    p.owner = std::this_thread::get_id();
}

bool TToolbox::AsyncExecution(const std::function<void()>& aMethod) {
    // Everything that can fail is done before the worker exists: a std::thread that is
    // still joinable when an exception leaves this frame would end the process.
    std::function<void()> pump;
    try {
        auto& p = messagePump();
        std::lock_guard g(p.lock);
        if (p.pump && p.owner == std::this_thread::get_id()) pump = p.pump;
    } catch (...) {
        return false;
    }
    // The worker reaches this thread through the queue (CallQueue::RunInCaller), and
    // its end wakes the wait below.
    CallQueue calls;
    std::atomic<bool> running{true};
    std::exception_ptr kept;
    std::thread worker;
    try {
        worker = std::thread([&] {
            std::exception_ptr error;
            try {
                CallQueue::CallerScope scope(calls);
                if (aMethod) aMethod();
            } catch (...) {
                error = std::current_exception();
            }
            kept = error;  // stored before the end is announced
            running = false;
            calls.Wake();
        });
    } catch (...) {
        return false;  // no thread could be started
    }
    // Blocks (no busy loop) but for the worker's calls; with a pump, wakes every few
    // milliseconds to run it.
    while (running) {
        calls.WaitAndServe(pump ? std::chrono::milliseconds(10) : std::chrono::milliseconds(1000));
        if (pump && running) {
            try {
                pump();
            } catch (...) {
            }
        }
    }
    worker.join();
    return !kept;
}

// ---- pointer arrays

void StringsToPWideCharArray(std::vector<const char*>& aArray, const std::vector<std::string>& aStrings) {
    aArray.assign(aStrings.size() + 1, nullptr);
    for (std::size_t i = 0; i < aStrings.size(); ++i) aArray[i] = aStrings[i].c_str();
}

int PWideCharArrayCount(const std::vector<const char*>& aArray) { return static_cast<int>(aArray.size()) - 1; }

const char* const* PWideCharArrayData(const std::vector<const char*>& aArray) {
    return aArray.empty() ? nullptr : aArray.data();
}

}  // namespace vexa
