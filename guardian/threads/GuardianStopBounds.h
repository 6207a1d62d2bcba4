#pragma once
#include <chrono>

#include "framework/service/ServicesTools.h"

namespace vexa {

// How long the guardian waits for a service it stops: first while the service is still
// starting (it cannot take a stop request yet), then the stop itself with the
// guardian's bounded stop policy. Every wait has an end, so a stop of the guardian
// ends too.
struct TGuardianStopBounds {
    TServiceStopPolicy Stop = TServiceStopPolicy::Guardian();
    std::chrono::milliseconds StartPendingInterval{3000};
    int StartPendingChecks = 10;

    // The bounds above; VEXA_GUARDIAN_STOP_INTERVAL_MS (read once, 10 to 3000) shortens
    // every interval, which the tests use to see the bounds run out quickly.
    static TGuardianStopBounds FromEnvironment();
};

}  // namespace vexa
