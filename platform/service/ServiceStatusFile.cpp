#include "platform/service/ServiceStatusFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/eventlog/EventLog.h"
#include "platform/service/FirstNotice.h"
#include "platform/sync/LockFile.h"
#include "platform/text/UpperCase.h"

namespace vexa::platform {

namespace {

// A service name as a file name: in upper case, as service names ignore case like the
// registry that holds their records (two spellings of one service share one status);
// path separators and control characters replaced.
std::string fileSafe(std::string_view name) {
    std::string out = toUpperUtf8(name);
    for (char& c : out)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
    if (out.empty() || out == "." || out == "..") out = "_" + out;
    return out;
}

// The run folder is the service group's: what a member put in the way is told once per
// path and reason, not on every start or read.
void warnOnce(std::string_view serviceName, const std::string& text) {
    if (FirstNoticeOf(std::string(serviceName) + '\n' + text))
        EventLog::Write(serviceName, EventType::Warning, 0, 0, text);
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// A status is a few short lines; anything longer is not one.
constexpr std::size_t kMaxStatusBytes = 4096;

// The status file's text, or nullopt when there is no readable regular file (with the
// reason when something else is in its place).
// Nothing at its place is followed or waited on: a link is not taken, a FIFO is not
// waited on.
std::optional<std::string> readStatusText(const std::filesystem::path& path, std::string& problem) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        // Missing, or not readable by this user (an account outside the group): no
        // status, as ever, and nothing to warn of.
        if (errno == ELOOP) problem = path.string() + " is a link";
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) {
        problem = path.string() + " is " + kindOf(st.st_mode);
        return std::nullopt;
    }
    std::string text(kMaxStatusBytes, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
}

// A folder at the status file's place would refuse every write, and a service whose
// status cannot be recorded cannot be guarded: it is moved aside, whole, to a new name
// beside it (renaming onto a new empty folder replaces that one).
bool moveFolderAside(std::string_view serviceName, const std::filesystem::path& target) {
    std::string aside = target.string() + ".folder-XXXXXX";
    if (!::mkdtemp(aside.data())) return false;
    if (::rename(target.c_str(), aside.c_str()) != 0) {
        ::rmdir(aside.c_str());
        return false;
    }
    warnOnce(serviceName, target.string() + " was a folder; it was moved to " + aside +
                              " so that the status of " + std::string(serviceName) + " can be written");
    return true;
}

}  // namespace

ServiceStatusFile::Lock::Lock(std::string_view serviceName) {
    std::error_code ec;
    std::filesystem::create_directories(RunDir(), ec);
    // Read access is all a lock needs: an administrator of the run folder's group locks
    // the file the service user made, and the other way round.
    LockFile file = LockFile::Open(PathFor(serviceName).string() + ".lock", O_RDONLY, 0660, true);
    const std::string what = "The status lock of " + std::string(serviceName);
    if (!file.replaced.empty()) warnOnce(serviceName, what + ": " + file.replaced + "; a new lock file took its place");
    if (!file.folder.empty() && file.fd.valid()) warnOnce(serviceName, what + ": " + file.folder + ", which serves as the lock");
    if (!file.problem.empty()) warnOnce(serviceName, what + " cannot be taken: " + file.problem);
    fd_ = std::move(file.fd);
    if (fd_.valid())
        while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
}

std::filesystem::path ServiceStatusFile::RunDir() {
    const char* dir = std::getenv("VEXA_RUN_DIR");
    return (dir && *dir) ? std::filesystem::path(dir) : std::filesystem::path("/run/vexa");
}

std::filesystem::path ServiceStatusFile::PathFor(std::string_view serviceName) {
    return RunDir() / (fileSafe(serviceName) + ".status");
}

std::string ServiceStatusFile::FileStem(std::string_view serviceName) { return fileSafe(serviceName); }

std::optional<ServiceStatus> ServiceStatusFile::ReadRaw(std::string_view serviceName) {
    std::string problem;
    const auto text = readStatusText(PathFor(serviceName), problem);
    if (!text) {
        if (!problem.empty())
            warnOnce(serviceName, "The status of " + std::string(serviceName) + " cannot be read: " + problem +
                                      "; it reads as no status");
        return std::nullopt;
    }
    ServiceStatus status;
    bool haveState = false;
    std::size_t from = 0;
    while (from < text->size()) {
        std::size_t newline = text->find('\n', from);
        if (newline == std::string::npos) newline = text->size();
        const std::string line = text->substr(from, newline - from);
        from = newline + 1;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        char* end = nullptr;
        unsigned long long n = std::strtoull(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0') continue;
        if (key == "state" && n >= 1 && n <= 7) {
            status.state = static_cast<ServiceState>(n);
            haveState = true;
        } else if (key == "pid" && n <= 0xFFFFFFFFull) {
            status.process.pid = static_cast<std::uint32_t>(n);
        } else if (key == "starttime") {
            status.process.startTime = n;
        }
    }
    if (!haveState) return std::nullopt;
    return status;
}

ServiceStatus ServiceStatusFile::Read(std::string_view serviceName) {
    auto raw = ReadRaw(serviceName);
    if (!raw || raw->state == ServiceState::Stopped || raw->process.pid == 0 ||
        !ProcessMatches(raw->process))
        return ServiceStatus{};
    return *raw;
}

bool ServiceStatusFile::Write(std::string_view serviceName, const ServiceStatus& status, std::string* problem) {
    std::error_code ec;
    std::filesystem::create_directories(RunDir(), ec);
    auto target = PathFor(serviceName);
    auto fail = [&](const std::string& why) {
        if (problem) *problem = why;
        return false;
    };
    // A new file of its own (O_EXCL), renamed over whatever is at the status file's
    // place: a link there is replaced, never followed; a FIFO is replaced, never opened.
    std::string tmpl = target.string() + ".XXXXXX";
    FileDescriptor fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (!fd.valid()) return fail(tmpl + ": " + std::strerror(errno));
    std::string text = "state=" + std::to_string(static_cast<std::uint32_t>(status.state)) +
                       "\npid=" + std::to_string(status.process.pid) +
                       "\nstarttime=" + std::to_string(status.process.startTime) + "\n";
    // The service user and the run folder's group (the administrators) read it, others not.
    if (::fchmod(fd.get(), 0640) != 0 || !WriteAll(fd.get(), text.data(), text.size())) {
        const std::string why = tmpl + ": " + std::strerror(errno);
        ::unlink(tmpl.c_str());
        return fail(why);
    }
    fd.reset();
    bool ok = ::rename(tmpl.c_str(), target.c_str()) == 0;
    if (!ok && (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) && moveFolderAside(serviceName, target))
        ok = ::rename(tmpl.c_str(), target.c_str()) == 0;
    if (ok) return true;
    std::string why = target.string() + ": " + std::strerror(errno);
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) why = target.string() + " is a folder";
    ::unlink(tmpl.c_str());
    return fail(why);
}

bool ServiceStatusFile::WriteIfOwner(std::string_view serviceName, const ServiceStatus& status,
                                     const ProcessIdentity& self, std::string* problem) {
    Lock lock(serviceName);
    auto current = Read(serviceName);
    if (current.state != ServiceState::Stopped && !(current.process == self)) return false;
    return Write(serviceName, status, problem);
}

void ServiceStatusFile::Remove(std::string_view serviceName) {
    std::error_code ec;
    std::filesystem::remove(PathFor(serviceName), ec);
}

}  // namespace vexa::platform
