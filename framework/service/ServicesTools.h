#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "framework/core/Guid.h"
#include "framework/service/ServiceException.h"
#include "framework/toolbox/Toolbox.h"
#include "platform/service/ProcessInfo.h"
#include "platform/service/ServiceManager.h"

namespace vexa {

// The waits of TVEXA_Services_Tools::ServiceStop. The defaults are the mail service's
// (2000 ms after each stop request, at most ten 3000 ms waits while the service
// reports stop pending); Guardian() is the guardian's, whose every wait is bounded, so
// that its own stop ends. Tests pass short intervals.
struct TServiceStopPolicy {
    std::chrono::milliseconds StopRequestInterval{2000};
    std::chrono::milliseconds StopPendingInterval{3000};
    // Waits while stop pending; below 0: no limit.
    int StopPendingChecks = 10;
    // Stop requests to a service that stays running (never reports stop pending); then
    // its process is killed when the caller allows it, else the stop fails. Below 0: no limit.
    int StopRequests = 15;
    // A service reports stopped before its process has ended (destructors, exit
    // handlers still run): the wait for that process to end, before the kill step
    // and the result look at it.
    std::chrono::milliseconds ProcessExitWait{3000};

    static TServiceStopPolicy Guardian() {
        TServiceStopPolicy p;
        p.StopPendingChecks = 10;
        p.StopRequests = 15;
        return p;
    }
};

// The services' tool class: start-up modes from the program's parameters
// (platform::ProgramArgs), service start and stop through the service control
// manager, service process checks, update check, client lock, GUID test. Class
// methods only; everything of TToolbox is reachable through it.
//
// A machine name other than empty names another machine, whose service control
// manager cannot be reached from here: those calls fail with "ServiceManager not
// available".
class TVEXA_Services_Tools : public TToolbox {
public:
    using TProc = std::function<void()>;

    // ---- start-up modes: a parameter "-", "/" or "\" followed by exactly the switch
    // name (case ignored).
    static bool VEXARegisterMode();
    static bool VEXAUnregisterMode();
    // "CONFIGSERVER" or "CONFIGSERVICE".
    static bool ConfigMode();
    // The value of "-REMOTE_MACHINE" / "/REMOTE_MACHINE" ("REMOTE_MACHINE:SRV",
    // "REMOTE_MACHINESRV" or the next parameter); empty when none.
    static std::string RemoteMachine();

    // ---- services
    // Starts the service unless it runs or is starting; the procedures run around the
    // start request. True when a start was requested and accepted, or the service was
    // running or starting already. With aResult, the start request's answer (set before
    // aAfterStartProc runs): a refusal's reason in words (e.g. "No such file or
    // directory: <program>") and kind, or the process an accepted start started. Once
    // aStop is requested nothing is started, and the waits inside end at once.
    static bool ServiceStart(const std::string& aServiceName, const std::string& aMachine,
                             const TProc& aBeforeStartProc = {}, const TProc& aAfterStartProc = {},
                             platform::StartResult* aResult = nullptr, std::stop_token aStop = {});
    // Stops the service and waits as the policy says; with aKillIfNecessary the process
    // recorded before the stop is killed when it outlives the waits (only that very
    // process, never one that reuses its id). A service that stays running through
    // every stop request is killed when aKillIfNecessary allows it, else the call raises
    // "<name> stop failed". True when no process of the service is left running.
    static bool ServiceStop(const std::string& aServiceName, const std::string& aMachine, bool aKillIfNecessary,
                            const TProc& aBeforeStopProc = {}, const TProc& aAfterStopProc = {},
                            const TServiceStopPolicy& aPolicy = TServiceStopPolicy());
    // The service's process id; 0 when it has no process.
    static std::uint32_t ServiceProcessID(const std::string& aServiceName, const std::string& aMachine);
    static bool ServiceProcessRunning(const std::string& aServiceName);
    static bool ServiceProcessRunning(std::uint32_t aServiceProcessID);
    // Replaces the service's program file by "<program without extension>.upd" when
    // that file has a higher file version (or the same version and a later date). The
    // replacement is atomic and keeps the program's mode bits; an update file that
    // cannot be read is logged (warning under the service's name) and skipped. An
    // update file without a file version is never applied (its version cannot be
    // compared): a warning names it, once per file and modification time in this process.
    // The copy looks at aStop between its chunks: once a stop is requested it drops
    // what it copied and leaves the program as it was.
    static void CheckServiceUpdate(const std::string& aServiceName, std::stop_token aStop = {});

    // ---- texts
    // Rijndael with the SHA-256 hash of aKeyString as key; Base64 text.
    static std::string EncryptString(const std::string& aSource, const std::string& aKeyString);
    static std::string DecryptString(const std::string& aSource, const std::string& aKeyString);
    static bool IsGUID(const std::string& aValue);

    // ---- the process-wide client lock (recursive, per thread)
    static bool LockClient();
    static void UnLockClient();
    // Made anew in every process at start-up.
    static TGUID LockMutexName();
};

}  // namespace vexa
