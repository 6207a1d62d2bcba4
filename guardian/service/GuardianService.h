#pragma once
#include <memory>

#include "guardian/threads/GuardianMainThread.h"
#include "guardian/threads/GuardianStopBounds.h"
#include "platform/service/ChildExits.h"
#include "platform/service/Service.h"

namespace vexa {

// The guardian's service: sets its description and event source, logs its start and
// stop, and runs the main thread that does the monitoring. Its stop returns only after
// every monitored service has been stopped (one after the other, each bounded) and
// every guardian thread has ended.
//
// The guardian is the subreaper of the programs it starts: they are started detached
// (so that a new guardian run finds them running and adopts them), and still their
// ends come back to this process, which reports how each ended.
class TVEXA_Services_Guardian : public platform::Service {
public:
    static constexpr const char* ServiceName = "VEXA_Services_Guardian";
    static constexpr const char* Description = "Überwacht die Ausführung der einzelnen VEXA-Services.";

    explicit TVEXA_Services_Guardian(const TGuardianStopBounds& aBounds = TGuardianStopBounds::FromEnvironment());
    ~TVEXA_Services_Guardian() override;

    void StartMonitoring();
    void StopMonitoring();
    // After the service has run: stops the monitoring if the run came back without its
    // stop, and says whether the monitoring thread has ended. One that overran its bound
    // is named in the log; the program then ends without running destructors under it.
    bool ThreadsEnded();

protected:
    bool OnStart() override;
    void OnExecute() override;
    bool OnStop() override;

private:
    TGuardianStopBounds FBounds;
    std::shared_ptr<platform::ChildExits> FChildExits = std::make_shared<platform::ChildExits>();
    std::shared_ptr<TVEXA_Services_Guardian_MainThread> FMonitoringThread;
};

}  // namespace vexa
