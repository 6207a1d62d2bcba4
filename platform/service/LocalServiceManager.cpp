#include "platform/service/LocalServiceManager.h"

#include <signal.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/registry/Registry.h"
#include "platform/service/ProcessSpawn.h"
#include "platform/service/ServiceOutput.h"
#include "platform/service/ServiceStatusFile.h"

namespace vexa::platform {

namespace {

constexpr std::uint32_t kServiceOwnProcess = 0x10;

bool validName(std::string_view name) {
    return !name.empty() && name.find('\\') == std::string_view::npos &&
           name.find('/') == std::string_view::npos;
}

std::string keyOf(std::string_view name) {
    return std::string(LocalServiceManager::ServicesKey) + "\\" + std::string(name);
}

}  // namespace

bool LocalServiceManager::Exists(std::string_view name) {
    if (!validName(name)) return false;
    try {
        Registry reg(HKEY_LOCAL_MACHINE, RegAccess::ReadOnly);
        return reg.OpenKeyReadOnly(keyOf(name)) && reg.ValueExists("ImagePath");
    } catch (const std::exception&) {
        return false;
    }
}

void LocalServiceManager::Install(std::string_view name, const ServiceConfig& config) {
    if (!validName(name)) throw ServiceManagerError("The name is not a valid service name.", 123);
    try {
        Registry reg(HKEY_LOCAL_MACHINE, RegAccess::ReadWrite);
        reg.transaction([&] {
            if (reg.OpenKeyReadOnly(keyOf(name)) && reg.ValueExists("ImagePath"))
                throw ServiceManagerError("The specified service already exists.",
                                          ServiceManagerError::ServiceExists);
            if (!reg.OpenKey(keyOf(name), true))
                throw ServiceManagerError("The service record cannot be written.");
            reg.WriteExpandString("ImagePath", config.binaryPath);
            reg.WriteString("DisplayName", config.displayName.empty() ? std::string(name) : config.displayName);
            if (!config.description.empty()) reg.WriteString("Description", config.description);
            reg.WriteDWord("Start", static_cast<std::uint32_t>(config.startType));
            reg.WriteDWord("Type", kServiceOwnProcess);
        });
    } catch (const ServiceManagerError&) {
        throw;
    } catch (const std::exception& e) {
        throw ServiceManagerError(e.what());
    }
}

void LocalServiceManager::Uninstall(std::string_view name) {
    if (!Exists(name))
        throw ServiceManagerError("The specified service does not exist as an installed service.",
                                  ServiceManagerError::ServiceDoesNotExist);
    try {
        Registry reg(HKEY_LOCAL_MACHINE, RegAccess::ReadWrite);
        reg.DeleteKey(keyOf(name));
    } catch (const std::exception& e) {
        throw ServiceManagerError(e.what());
    }
    // A running program keeps running, as on the platform; a stale status goes (and
    // stays, should another process keep the status lock).
    ServiceStatusFile::Lock lock(name);
    if (!lock.Busy() && ServiceStatusFile::Read(name).state == ServiceState::Stopped) ServiceStatusFile::Remove(name);
}

std::optional<ServiceConfig> LocalServiceManager::QueryConfig(std::string_view name) {
    if (!validName(name)) return std::nullopt;
    try {
        Registry reg(HKEY_LOCAL_MACHINE, RegAccess::ReadOnly);
        if (!reg.OpenKeyReadOnly(keyOf(name)) || !reg.ValueExists("ImagePath")) return std::nullopt;
        ServiceConfig config;
        config.binaryPath = reg.ReadString("ImagePath");
        config.displayName = reg.ReadString("DisplayName");
        config.description = reg.ReadString("Description");
        if (reg.ValueExists("Start")) config.startType = static_cast<ServiceStartType>(reg.ReadDWord("Start"));
        return config;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool LocalServiceManager::SetDescription(std::string_view name, std::string_view description) {
    if (!Exists(name)) return false;
    try {
        Registry reg(HKEY_LOCAL_MACHINE, RegAccess::ReadWrite);
        if (!reg.OpenKey(keyOf(name), false)) return false;
        reg.WriteString("Description", std::string(description));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<ServiceStatus> LocalServiceManager::QueryStatus(std::string_view name) {
    if (!Exists(name)) return std::nullopt;
    return ServiceStatusFile::Read(name);
}

StartResult LocalServiceManager::Start(std::string_view name, std::stop_token stop) {
    auto config = QueryConfig(name);
    if (!config) return {false, "the service does not exist", {}};
    if (config->startType == ServiceStartType::Disabled) return {false, "the service is disabled", {}};
    auto argv = SplitCommandLine(config->binaryPath);
    if (argv.empty()) return {false, "the service record names no program", {}};

    // Held until the new process is recorded, so two starters never spawn two programs.
    ServiceStatusFile::Lock lock(name, stop);
    if (lock.Stopped()) return {false, "a stop has begun", {}, StartResult::Stopping};
    if (lock.Busy()) return {false, lock.BusyText(), {}, StartResult::LockBusy};
    if (stop.stop_requested()) return {false, "a stop has begun", {}, StartResult::Stopping};
    if (ServiceStatusFile::Read(name).state != ServiceState::Stopped) return {false, "the service runs already", {}};
    // Reported stopped, but its process lives on and still holds the service; or a
    // process this user cannot look at holds its lifetime lock (another user's, /proc
    // hidden): no copy is started beside it while the kernel names a holder.
    if (const auto held = ServiceStatusFile::LifetimeHeld(name); held.held) {
        if (held.process)
            return {false, "its process " + std::to_string(held.process->pid) + " still runs", {}, StartResult::StillRuns};
        return {false, held.HolderText(), {}, StartResult::LockBusy};
    }
    // A copy run as this user would meet another user's lock it may not replace and end
    // at once: said here, before anything is spawned.
    if (const auto blocked = ServiceStatusFile::LifetimeLockBlocked(name)) return {false, *blocked, {}};
    const ServiceOutput output = ServiceOutput::Open(name);
    bool recorded = false;
    std::string unrecorded;
    int error = 0;
    auto started = SpawnDetached(
        argv, ServiceEnvironment(),
        [&](const ProcessIdentity& process) {
            // Recorded before the program runs, so its own reports come after this one.
            recorded = ServiceStatusFile::Write(name, ServiceStatus{ServiceState::StartPending, process}, &unrecorded);
            // A program whose process is not recorded reads as stopped and would be
            // started again and again beside itself: it is not run at all.
            if (!recorded) throw std::runtime_error(unrecorded);
        },
        error, output.ForSpawn());
    if (!started) {
        if (recorded) ServiceStatusFile::Write(name, ServiceStatus{});
        if (!recorded && !unrecorded.empty()) return {false, "its status cannot be recorded: " + unrecorded, {}};
        std::string reason = std::strerror(error ? error : EAGAIN);
        // The program's path names what is missing or not allowed.
        if (error == ENOENT || error == EACCES || error == ENOEXEC || error == ENOTDIR) reason += ": " + argv[0];
        return {false, reason, {}};
    }
    return {true, {}, *started};
}

bool LocalServiceManager::Control(std::string_view name, ServiceControlCode code) {
    if (code != ServiceControlCode::Stop || !Exists(name)) return false;
    auto status = ServiceStatusFile::Read(name);
    if (status.state == ServiceState::Stopped) return false;  // not active
    // Still starting: the program may not yet handle the request, so a signal could end
    // it unprepared; the platform's manager refused controls in this state too.
    if (status.state == ServiceState::StartPending) return false;
    // Only the service's own process: the one its status names that holds its lifetime
    // lock (or a program this process started), never a pid a file alone names.
    if (!ServiceStatusFile::MaySignal(name, status.process)) return false;
    return SignalVerified(status.process, SIGTERM) == TerminateResult::Terminated;
}

}  // namespace vexa::platform
