/*
 * Takes the default stop bounds and lets one environment variable shorten their intervals, never
 * lengthen them; the numbers of checks stay.
 */
#include "guardian/threads/GuardianStopBounds.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace vexa {

TGuardianStopBounds TGuardianStopBounds::FromEnvironment() {
    TGuardianStopBounds bounds;
    const char* text = std::getenv("VEXA_GUARDIAN_STOP_INTERVAL_MS");
    if (!text || !*text) return bounds;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Text after the number, as in "200ms", or a value below 10 leaves the defaults in place.
    if (*end != '\0' || value < 10) return bounds;
    // 5000 counts as 3000, which leaves StartPendingInterval at its 3000; 200 shortens it to 200.
    const std::chrono::milliseconds interval(std::min(value, 3000L));
    bounds.Stop.StopRequestInterval = std::min(bounds.Stop.StopRequestInterval, interval);
    bounds.Stop.StopPendingInterval = std::min(bounds.Stop.StopPendingInterval, interval);
    bounds.StartPendingInterval = std::min(bounds.StartPendingInterval, interval);
    return bounds;
}

}  // namespace vexa
