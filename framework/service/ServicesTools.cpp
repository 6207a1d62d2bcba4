#include "framework/service/ServicesTools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "framework/crypto/HashClassProducer.h"
#include "framework/crypto/RijndaelEncoder.h"
#include "framework/strings/ServicesStringHelper.h"
#include "framework/version/VersionInfo.h"
#include "platform/eventlog/EventLog.h"
#include "platform/service/FileDescriptor.h"
#include "platform/service/ProcessInfo.h"
#include "platform/service/ProcessSpawn.h"
#include "platform/service/ProgramArgs.h"
#include "platform/service/ServiceManager.h"
#include "platform/service/ServiceStatusFile.h"
#include "platform/sync/ClientLock.h"
#include "platform/text/UpperCase.h"

namespace vexa {

namespace {

using platform::ServiceManager;
using platform::ServiceState;

// The lock identity of this process, made on first use (nothing is drawn from the
// kernel's random source while the program is still loading).
const TGUID& lockMutexName() {
    static const TGUID name = NewGuid();
    return name;
}

bool matchesSwitch(std::string_view param, std::string_view name) {
    if (param.empty() || (param[0] != '-' && param[0] != '/' && param[0] != '\\')) return false;
    return platform::SameText(param.substr(1), name);
}

bool findSwitch(std::string_view name) {
    for (const auto& p : platform::ProgramArgs::Params())
        if (matchesSwitch(p, name)) return true;
    return false;
}

std::unique_ptr<ServiceManager> openManager(const std::string& aMachine) {
    auto manager = platform::OpenServiceManager(aMachine);
    if (!manager) EVEXAServiceException::RaiseIt("ServiceManager not available");
    return manager;
}

void openService(ServiceManager& manager, const std::string& aServiceName) {
    if (!manager.Exists(aServiceName)) EVEXAServiceException::RaiseIt(aServiceName + " not available");
}

// The process the service control manager records for the service (pid 0: none).
platform::ProcessIdentity serviceProcess(const std::string& aServiceName, const std::string& aMachine) {
    auto manager = openManager(aMachine);
    openService(*manager, aServiceName);
    auto status = manager->QueryStatus(aServiceName);
    return status ? status->process : platform::ProcessIdentity{};
}

std::optional<ServiceState> stateOf(ServiceManager& manager, const std::string& aServiceName) {
    auto status = manager.QueryStatus(aServiceName);
    if (!status) return std::nullopt;
    return status->state;
}

// Until the process has ended or the limit has passed.
void waitForProcessEnd(const platform::ProcessIdentity& process, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (platform::ProcessMatches(process) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

[[noreturn]] void raiseOSError(int code) {
    throw Exception(Format("System Error.  Code: %d.\r\n%s", {code, TToolbox::GetErrorMessage(code)}));
}

// ChangeFileExt: the extension of the file name part replaced (or added).
std::string changeFileExt(const std::string& path, const std::string& ext) {
    auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
    return path.substr(0, dot) + ext;
}

// Replaces target by a copy of source in one step: the copy is written to a temporary
// file in the target's folder with the target's mode bits and the source's modification
// time and then renamed over it, so a reader (or a starting service) sees either the
// old or the new program whole. Empty on success, else what failed.
std::string replaceFileAtomically(const std::string& source, const std::string& linkedTarget, std::stop_token stop) {
    // A program reached through a link is replaced where it lies; the link stays.
    std::error_code ec;
    const std::string target = std::filesystem::canonical(linkedTarget, ec).string();
    if (ec) return ec.message();
    struct stat targetStat {};
    if (::stat(target.c_str(), &targetStat) != 0) return std::strerror(errno);
    platform::FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat sourceStat {};
    if (!in.valid() || ::fstat(in.get(), &sourceStat) != 0) return std::strerror(errno);
    std::string tmp = (std::filesystem::path(target).parent_path() /
                       ("." + std::filesystem::path(target).filename().string() + ".XXXXXX"))
                          .string();
    platform::FileDescriptor out(::mkostemp(tmp.data(), O_CLOEXEC));
    if (!out.valid()) return std::strerror(errno);
    int error = 0;
    char buffer[65536];
    for (;;) {
        // A large program takes a while: a stop that comes meanwhile is not held up.
        if (stop.stop_requested()) {
            error = ECANCELED;
            break;
        }
        ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        if (!platform::WriteAll(out.get(), buffer, static_cast<std::size_t>(n))) {
            error = errno ? errno : EIO;
            break;
        }
    }
    if (!error && ::fchmod(out.get(), targetStat.st_mode & 07777) != 0) error = errno;
    if (!error && ::geteuid() == 0 && ::fchown(out.get(), targetStat.st_uid, targetStat.st_gid) != 0) error = errno;
    // The update's time, so the date comparison of the next check finds nothing newer.
    const timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
    if (!error && ::futimens(out.get(), times) != 0) error = errno;
    if (!error && ::fsync(out.get()) != 0) error = errno;
    out.reset();
    if (!error && ::rename(tmp.c_str(), target.c_str()) != 0) error = errno;
    if (!error) return {};
    ::unlink(tmp.c_str());
    return std::strerror(error);
}

// True the first time this process is asked about the file with its current
// modification time: a version-less update file is reported once, not before every
// start, and again only when a new file has been put in its place. The guardian's
// workers ask from their own threads.
bool firstNoticeOf(const std::string& aFile) {
    static std::mutex lock;
    static std::set<std::pair<std::string, std::filesystem::file_time_type>> noticed;
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(aFile, ec);
    std::lock_guard guard(lock);
    return noticed.emplace(aFile, ec ? std::filesystem::file_time_type::min() : time).second;
}

}  // namespace

// ---- start-up modes

bool TVEXA_Services_Tools::VEXARegisterMode() { return findSwitch("VEXAREG"); }

bool TVEXA_Services_Tools::VEXAUnregisterMode() { return findSwitch("VEXAUNREG"); }

bool TVEXA_Services_Tools::ConfigMode() { return findSwitch("CONFIGSERVER") || findSwitch("CONFIGSERVICE"); }

std::string TVEXA_Services_Tools::RemoteMachine() {
    static constexpr std::string_view kSwitch = "REMOTE_MACHINE";
    const auto params = platform::ProgramArgs::Params();
    for (std::size_t i = 0; i < params.size(); ++i) {
        const std::string& p = params[i];
        if (p.size() < 1 + kSwitch.size() || (p[0] != '-' && p[0] != '/')) continue;
        std::string name = p.substr(1, kSwitch.size());
        bool same = true;
        for (std::size_t k = 0; k < kSwitch.size(); ++k) {
            char c = name[k];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            if (c != kSwitch[k]) same = false;
        }
        if (!same) continue;
        if (p.size() > 1 + kSwitch.size()) {
            std::string value = p.substr(1 + kSwitch.size());
            if (!value.empty() && value[0] == ':') value.erase(0, 1);
            return value;
        }
        if (i + 1 < params.size()) {
            const std::string& next = params[i + 1];
            if (!next.empty() && next[0] != '-' && next[0] != '/') return next;
        }
        return {};
    }
    return {};
}

// ---- services

bool TVEXA_Services_Tools::ServiceStart(const std::string& aServiceName, const std::string& aMachine,
                                        const TProc& aBeforeStartProc, const TProc& aAfterStartProc,
                                        platform::StartResult* aResult, std::stop_token aStop) {
    auto manager = openManager(aMachine);
    openService(*manager, aServiceName);
    auto state = stateOf(*manager, aServiceName);
    if (state && (*state == ServiceState::Running || *state == ServiceState::StartPending)) return true;
    if (aBeforeStartProc) aBeforeStartProc();
    const platform::StartResult result = manager->Start(aServiceName, aStop);
    if (aResult) *aResult = result;
    if (aAfterStartProc) aAfterStartProc();
    return result.accepted;
}

bool TVEXA_Services_Tools::ServiceStop(const std::string& aServiceName, const std::string& aMachine,
                                       bool aKillIfNecessary, const TProc& aBeforeStopProc,
                                       const TProc& aAfterStopProc, const TServiceStopPolicy& aPolicy) {
    // The process is read from this machine before anything else, as the kill below
    // may only hit this very process.
    const platform::ProcessIdentity recorded = serviceProcess(aServiceName, std::string());
    // Named by the status itself (or, with no status to read, by the lifetime lock's
    // holder), not a process that only stands in for a status naming another.
    const auto raw = platform::ServiceStatusFile::ReadRaw(aServiceName);
    const bool namedByStatus = !raw || raw->process == recorded;
    auto manager = openManager(aMachine);
    openService(*manager, aServiceName);
    if (aBeforeStopProc) aBeforeStopProc();

    // A service that ignores the request and never reports stop pending would keep the
    // caller here for ever: the requests are capped.
    bool ignored = false;
    int requests = 0;
    for (auto state = stateOf(*manager, aServiceName); state && *state == ServiceState::Running;
         state = stateOf(*manager, aServiceName)) {
        if (aPolicy.StopRequests >= 0 && requests >= aPolicy.StopRequests) {
            ignored = true;
            break;
        }
        manager->Control(aServiceName, platform::ServiceControlCode::Stop);
        ++requests;
        std::this_thread::sleep_for(aPolicy.StopRequestInterval);
    }
    if (ignored && !(aKillIfNecessary && aMachine.empty() && recorded.pid != 0))
        EVEXAServiceException::RaiseIt(aServiceName + " stop failed");
    for (int left = aPolicy.StopPendingChecks;; ) {
        auto state = stateOf(*manager, aServiceName);
        if (!state || *state != ServiceState::StopPending) break;
        if (aPolicy.StopPendingChecks >= 0) {
            if (left <= 0) break;
            --left;
        }
        std::this_thread::sleep_for(aPolicy.StopPendingInterval);
    }
    // Stopped is reported from inside the process, so it may still be ending: the kill
    // below must not cut off a clean exit, nor the result count it as still running.
    if (recorded.pid != 0 && stateOf(*manager, aServiceName) == ServiceState::Stopped)
        waitForProcessEnd(recorded, aPolicy.ProcessExitWait);

    // Only the service's own process (its status named it and it holds the service's
    // lifetime lock, or this process started it): a pid a file alone names is left alone.
    if (aKillIfNecessary && recorded.pid != 0 && ServiceProcessRunning(recorded.pid) &&
        (!aMachine.empty() || (namedByStatus && platform::ServiceStatusFile::HoldsService(aServiceName, recorded)))) {
        if (!aMachine.empty()) EVEXAServiceException::RaiseIt(aServiceName + " stop failed");
        // Only the recorded process: an id that now names another process is left alone.
        auto result = platform::TerminateVerified(recorded);
        // No right to end it is the platform's "cannot be opened": left alone, no error.
        if (result == platform::TerminateResult::Failed && errno != EPERM) raiseOSError(errno);
        if (result == platform::TerminateResult::Terminated)
            waitForProcessEnd(recorded, std::chrono::milliseconds(1000));
    }
    if (aAfterStopProc) aAfterStopProc();
    return !platform::ProcessMatches(recorded) && stateOf(*manager, aServiceName) == ServiceState::Stopped;
}

std::uint32_t TVEXA_Services_Tools::ServiceProcessID(const std::string& aServiceName, const std::string& aMachine) {
    return serviceProcess(aServiceName, aMachine).pid;
}

bool TVEXA_Services_Tools::ServiceProcessRunning(const std::string& aServiceName) {
    auto pid = ServiceProcessID(aServiceName, std::string());
    return pid != 0 && ServiceProcessRunning(pid);
}

bool TVEXA_Services_Tools::ServiceProcessRunning(std::uint32_t aServiceProcessID) {
    return platform::ProcessExists(aServiceProcessID);
}

void TVEXA_Services_Tools::CheckServiceUpdate(const std::string& aServiceName, std::stop_token aStop) {
    auto manager = openManager(std::string());
    openService(*manager, aServiceName);
    auto config = manager->QueryConfig(aServiceName);
    if (!config) return;
    // The path as it stands (quotes at both ends removed), or, when that names no file,
    // the program of the command line as the control layer starts it (arguments after it).
    std::error_code ec;
    std::string program = TServicesStringHelper::Dequote(config->binaryPath, U'"');
    if (!std::filesystem::is_regular_file(program, ec)) {
        const auto commandLine = platform::SplitCommandLine(config->binaryPath);
        if (commandLine.empty()) return;
        program = commandLine.front();
    }
    const std::string update = changeFileExt(program, ".upd");
    // The program's folder may be writable by the service group: only a regular file
    // (also through a link) is read, as a FIFO there would block every start and
    // anything else holds no program. Once open, the file is read through its
    // descriptor, so nothing put in its place meanwhile is taken instead.
    platform::FileDescriptor updateFile(::open(update.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!updateFile.valid() && errno == ENOENT) return;
    struct stat updateStat {};
    if (!updateFile.valid() || ::fstat(updateFile.get(), &updateStat) != 0) {
        // Told once, not before every restart of a service that keeps ending.
        const std::string reason = std::strerror(errno);
        if (firstNoticeOf(update + '\n' + reason))
            platform::EventLog::Write(aServiceName, platform::EventType::Warning, 0, 0,
                                      Format("Update file %s skipped: %s", {update, reason}));
        return;
    }
    if (!S_ISREG(updateStat.st_mode)) {
        if (firstNoticeOf(update))
            platform::EventLog::Write(aServiceName, platform::EventType::Warning, 0, 0,
                                      Format("Update file %s skipped: it is not a regular file", {update}));
        return;
    }
    const std::string pinned = "/proc/self/fd/" + std::to_string(updateFile.get());
    // The program lies in the same folder: a FIFO put in its place would block the start
    // just the same when its version is read. A program that cannot be opened is compared
    // by its name as before (its reading then fails without waiting).
    platform::FileDescriptor programFile(::open(program.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat programStat {};
    if (programFile.valid() && (::fstat(programFile.get(), &programStat) != 0 || !S_ISREG(programStat.st_mode))) {
        if (firstNoticeOf(program))
            platform::EventLog::Write(aServiceName, platform::EventType::Warning, 0, 0,
                                      Format("Update file %s skipped: %s is not a regular file", {update, program}));
        return;
    }
    const std::string comparedProgram =
        programFile.valid() ? "/proc/self/fd/" + std::to_string(programFile.get()) : program;
    int newer = 0;
    try {
        if (TVersionInfo(pinned).FileVersion().empty()) {
            if (firstNoticeOf(update))
                platform::EventLog::Write(aServiceName, platform::EventType::Warning, 0, 0,
                                          Format("Update file %s has no file version and is not applied", {update}));
            return;
        }
        newer = CompareFilesByVersionAndFileDate(comparedProgram, pinned);
    } catch (const std::exception& e) {
        // A damaged or unreadable update must never keep the service from starting.
        platform::EventLog::Write(aServiceName, platform::EventType::Warning, 0, 0,
                                  Format("Update file %s skipped: %s", {update, std::string(e.what())}));
        return;
    }
    if (newer >= 0) return;
    // The program stays as it was; the administrator learns why the update did not land.
    // A copy cut short by a stop is no failure: the update waits for the next start.
    if (const std::string failure = replaceFileAtomically(pinned, program, aStop);
        !failure.empty() && !aStop.stop_requested())
        platform::EventLog::Write(aServiceName, platform::EventType::Error, 0, 0,
                                  Format("Update file %s could not be copied over %s: %s", {update, program, failure}));
}

// ---- texts

std::string TVEXA_Services_Tools::EncryptString(const std::string& aSource, const std::string& aKeyString) {
    TRijndaelEncoder encoder(aKeyString, std::make_shared<TSHA256HashClassProducer>());
    return encoder.Encode(aSource);
}

std::string TVEXA_Services_Tools::DecryptString(const std::string& aSource, const std::string& aKeyString) {
    TRijndaelEncoder encoder(aKeyString, std::make_shared<TSHA256HashClassProducer>());
    return encoder.Decode(aSource);
}

bool TVEXA_Services_Tools::IsGUID(const std::string& aValue) {
    try {
        StringToGuid(aValue);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// ---- client lock

bool TVEXA_Services_Tools::LockClient() {
    bool taken = false;
    for (int tries = 0; tries < 10 && !taken; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        taken = platform::ClientLock::Lock();
    }
    return taken;
}

void TVEXA_Services_Tools::UnLockClient() { platform::ClientLock::Unlock(); }

TGUID TVEXA_Services_Tools::LockMutexName() { return lockMutexName(); }

}  // namespace vexa
