#include "platform/service/ServiceStatusFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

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

}  // namespace

ServiceStatusFile::Lock::Lock(std::string_view serviceName) {
    std::error_code ec;
    std::filesystem::create_directories(RunDir(), ec);
    auto path = PathFor(serviceName).string() + ".lock";
    // Read access is all a lock needs: an administrator of the run folder's group locks
    // the file the service user made, and the other way round.
    fd_.reset(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0660));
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
    std::ifstream in(PathFor(serviceName));
    if (!in) return std::nullopt;
    ServiceStatus status;
    bool haveState = false;
    std::string line;
    while (std::getline(in, line)) {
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

bool ServiceStatusFile::Write(std::string_view serviceName, const ServiceStatus& status) {
    std::error_code ec;
    std::filesystem::create_directories(RunDir(), ec);
    auto target = PathFor(serviceName);
    std::string tmpl = target.string() + ".XXXXXX";
    FileDescriptor fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (!fd.valid()) return false;
    std::string text = "state=" + std::to_string(static_cast<std::uint32_t>(status.state)) +
                       "\npid=" + std::to_string(status.process.pid) +
                       "\nstarttime=" + std::to_string(status.process.startTime) + "\n";
    // The service user and the run folder's group (the administrators) read it, others not.
    bool ok = ::fchmod(fd.get(), 0640) == 0 && WriteAll(fd.get(), text.data(), text.size());
    fd.reset();
    if (ok) ok = ::rename(tmpl.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(tmpl.c_str());
    return ok;
}

bool ServiceStatusFile::WriteIfOwner(std::string_view serviceName, const ServiceStatus& status,
                                     const ProcessIdentity& self) {
    Lock lock(serviceName);
    auto current = Read(serviceName);
    if (current.state != ServiceState::Stopped && !(current.process == self)) return false;
    return Write(serviceName, status);
}

void ServiceStatusFile::Remove(std::string_view serviceName) {
    std::error_code ec;
    std::filesystem::remove(PathFor(serviceName), ec);
}

}  // namespace vexa::platform
