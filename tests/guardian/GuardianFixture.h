#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/service/LocalServiceManager.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Sandbox.h"
#include "tests/support/WaitUntil.h"

namespace vexa::test {

using namespace std::chrono_literals;

// One event-log entry as the file backend wrote it.
struct LoggedEntry {
    std::string source;
    int type = -1;
    std::string message;
};

// A sandbox with service records of the test service, registration entries, and the
// guardian program run as a real process (in the foreground, as the service manager
// runs it, or through its own switches).
class GuardianTest : public ::testing::Test {
protected:
    static constexpr const char* Guardian = "VEXA_Services_Guardian";

    GuardianTest();
    ~GuardianTest() override;

    // A service record for the test service; returns the command line it was given.
    std::string installService(const std::string& name, const std::string& extraArgs = "",
                               const std::string& program = VEXA_TEST_SERVICE_PROGRAM);
    // Enters the service in the registration list; returns its GUID text.
    std::string registerService(const std::string& name, std::int32_t state, std::int32_t properties = 0);
    void setState(const std::string& guid, std::int32_t state);
    std::int32_t stateOf(const std::string& guid);

    platform::ServiceState serviceState(const std::string& name);
    platform::ProcessIdentity serviceProcess(const std::string& name);
    bool waitForState(const std::string& name, platform::ServiceState state,
                      std::chrono::milliseconds limit = 10000ms);

    // A service of the test program in a folder of its own, nothing in its way, entered
    // in the list: its restarts, taken in turn with a measured service's, tell what a
    // restart takes under the load of the moment.
    static constexpr const char* ReferenceService = "Svc_Ref";
    void installReferenceService();
    // Kills the service's process (aBefore, else the one its status names) and waits
    // for the next start: the time it took, nothing when none came (the wait's bound only
    // ends a failing run).
    std::optional<std::chrono::milliseconds> restartAfterKill(const std::string& name,
                                                              platform::ProcessIdentity aBefore = {});
    // What a start or stop with something in its way may take: within aQuiet, or a few
    // times the reference's restart taken right before it on this machine.
    static std::chrono::milliseconds loadedBound(std::chrono::milliseconds aQuiet,
                                                 std::chrono::milliseconds aReference) {
        return std::max(aQuiet, 3 * aReference);
    }
    // What a restart after a kill may take: the worker's wait of up to a second before
    // its next check, then the start, within 2 s or a few times the reference's restart
    // (its start and a part of that wait) on a loaded machine. A start held up for
    // seconds by what is in its way (a lock's wait, a FIFO, a peer) goes past it; a slow
    // start under load does not.
    static std::chrono::milliseconds restartBound(std::chrono::milliseconds aReference) {
        return 1000ms + std::max(std::chrono::milliseconds(2000), 3 * aReference);
    }

    // The guardian in the foreground, stopped (SIGTERM) by stopGuardian.
    void startGuardian();
    // SIGTERM and how the guardian ended (still running when not within the limit).
    ExitStatus stopGuardian(std::chrono::milliseconds limit = 15000ms);
    // The guardian program with switches, run to its end.
    CommandResult runGuardian(const std::vector<std::string>& args);

    std::vector<LoggedEntry> entries() const;
    // Entries with exactly this text.
    int count(const std::string& message) const;
    // Index of the first entry with this text (from `from` on); -1 when none.
    int indexOf(const std::string& message, int from = 0) const;

    Sandbox sandbox;
    platform::LocalServiceManager scm;
    std::unique_ptr<ChildProcess> guardian;

private:
    std::vector<std::string> installed_;
};

}  // namespace vexa::test
