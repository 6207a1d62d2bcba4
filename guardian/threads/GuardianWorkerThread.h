#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/core/Guid.h"
#include "guardian/threads/GuardianCustomThread.h"
#include "guardian/threads/GuardianStopBounds.h"
#include "platform/service/ChildExits.h"

namespace vexa {

// Keeps the service of one registration entry running: about once a second it starts
// the service when it is neither running nor starting, after letting a waiting update
// replace the program. Ended through Terminate (when its entry is dropped or the
// guardian stops), it stops the service in the ending thread, killing a process that
// outlives the stop when the entry's Properties bit 0 asks for it.
//
// Before each start it reports how the service's previous program ended, when it ended
// without being stopped by the guardian (its exit from aChildExits, which collects
// the ends of the programs this guardian started; a program that the worker stops is
// dismissed there). A program that reported its stop itself and then ended with a
// non-zero exit code or by a signal is reported as well; a clean exit after its own
// stop is no news. The program is known by the identity its start gave, whatever it
// has written to its status file since.
//
// A program that has reported its stop but whose process lives on still holds the
// service (its registry, its database): no second copy is started while it runs, be it
// the program this worker started or any process that holds the service's lifetime lock
// (started by an earlier worker or guardian run). The worker waits for it, outside its
// cycle lock, as long as a stop waits for a stop pending service; then, with Properties
// bit 0, it kills it, else it tells so once and goes on waiting.
//
// A start whose status lock another process keeps for the whole bound is skipped, told
// once while that lasts. Terminate ends every wait of the cycle (the status lock, an
// update copy) at once, and nothing is started after it. Its end is reported before the next start, while its stderr file
// still holds what it wrote. When the guardian stops, such a process of an entry with
// Properties bit 0 is killed as well.
//
// Name and Properties are read from the entry once, when the worker is made.
class TVEXA_Services_Guardian_WorkerThread : public TVEXA_VezerudeVuzazuvo_CustomThread {
public:
    static constexpr std::int32_t PropertyKillIfNecessary = 1;

    // Reads the entry; an entry whose name cannot be decrypted raises.
    TVEXA_Services_Guardian_WorkerThread(platform::Service* aService, const TGUID& aGUID,
                                         const TGuardianStopBounds& aBounds,
                                         std::shared_ptr<platform::ChildExits> aChildExits = nullptr);

    const TGUID& GUID() const { return FGUID; }
    const std::string& ServiceName() const { return FServiceName; }

protected:
    void ActiveChanged(bool) override {}
    void BeforeTerminate() override;
    void InternalExecute() override;

private:
    // One cycle, under FCycleLock: the start when the service is neither running nor
    // starting, else nothing. Returns the process to wait for (outside the lock) when
    // the last started program has reported its stop but still lives.
    std::optional<platform::ProcessIdentity> cycle();
    // The process that still holds the service although it reads as stopped (the last
    // program this worker started, or the holder of the service's lifetime lock).
    std::optional<platform::ProcessIdentity> lingeringProcess() const;
    void handleLingering(const platform::ProcessIdentity& aProcess);
    // Only a process this worker started, or the one the service's status named while it
    // ran that the kernel names as the holder of its lifetime lock, is ever killed.
    bool mayKill(const platform::ProcessIdentity& aProcess) const;
    // Notes the process the service's status names while it runs.
    void noteStatusProcess();
    // The kernel names a holder of the service's lifetime lock that its status does not
    // name as running: no copy is started beside it; told once while it holds.
    bool keptOutByHolder();
    // Until the process has ended, the bound has passed or the worker is told to end.
    void waitWhileAlive(const platform::ProcessIdentity& aProcess, std::chrono::milliseconds aLimit);
    std::chrono::milliseconds lingerBound() const;
    void startService();
    // Writes the end entry for the previous program, once per process.
    void reportEndOfLastRun();
    // The process the status file names, 0 when none.
    platform::ProcessIdentity recordedProcess() const;
    void stopService();
    // Waits (bounded) while the service still reports start pending.
    void waitWhileStarting();
    bool runningOrStarting() const;
    bool reportedStopped() const;
    bool killIfNecessary() const { return (FServiceProperties & PropertyKillIfNecessary) != 0; }
    void logDirect(platform::EventType aType, const std::string& aText);
    void logFailure(const char* aWhat, const std::string& aClassName, const std::string& aMessage);

    std::string FServiceName;
    std::int32_t FServiceProperties = 0;
    TGUID FGUID;
    TGuardianStopBounds FBounds;
    std::shared_ptr<platform::ChildExits> FChildExits;
    // The process of this worker's last start, as the start named it; cleared when its
    // end has been looked at before the next start.
    platform::ProcessIdentity FStarted;
    // The last started program while it lives on after its own stop: since when, and
    // whether that was told.
    platform::ProcessIdentity FLingering;
    std::chrono::steady_clock::time_point FLingeringSince;
    bool FLingeringTold = false;
    // The status lock was found held by another process and that was told.
    bool FLockBusyTold = false;
    // The last process the service's status named while it ran, seen living.
    platform::ProcessIdentity FStatusProcess;
    // What was told of the holder that keeps the service out; empty when none does.
    std::string FHeldTold;
    // Held by a start cycle and by the stop: a stop never overlaps a start under way.
    std::mutex FCycleLock;
};

}  // namespace vexa
