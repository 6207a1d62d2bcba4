#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
// non-zero exit code or by a signal is reported as well, once its end is collected; a
// clean exit after its own stop is no news.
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
    void startService();
    // Writes the end entry for the process the status file names, once per process.
    void reportEndOfLastRun();
    // The failing ends of the programs in FSelfStopped that have ended meanwhile.
    void reportEndsAfterReportedStop();
    // The process the status file names, 0 when none.
    platform::ProcessIdentity recordedProcess() const;
    void stopService();
    // Waits (bounded) while the service still reports start pending.
    void waitWhileStarting();
    bool runningOrStarting() const;
    bool reportedStopped() const;
    void logDirect(platform::EventType aType, const std::string& aText);
    void logFailure(const char* aWhat, const std::string& aClassName, const std::string& aMessage);

    std::string FServiceName;
    std::int32_t FServiceProperties = 0;
    TGUID FGUID;
    TGuardianStopBounds FBounds;
    std::shared_ptr<platform::ChildExits> FChildExits;
    // The program of this worker's last start while the status file still names it;
    // once it has reported its stop (the file then names no process) it moves to
    // FSelfStopped until its end is collected.
    platform::ProcessIdentity FStarted;
    std::vector<platform::ProcessIdentity> FSelfStopped;
    // Held by a start cycle and by the stop: a stop never overlaps a start under way.
    std::mutex FCycleLock;
};

}  // namespace vexa
