/*
 * Bounds tests for the inspected objects' setters: the bounds themselves pass, anything beyond
 * raises EConnectionSettingsException, and the 64-bit parameters take 32-bit values without loss.
 */
#include "ui/settingswindow/InspectValueChecks.h"

#include "framework/core/Format.h"

namespace vexa {

void RequireAtLeast(std::int64_t aValue, std::int64_t aMin, const char* aName) {
    if (aValue < aMin)
        EConnectionSettingsException::RaiseException("%s must be greater than or equal to %d", {std::string(aName), aMin});
}

void RequireRange(std::int64_t aValue, std::int64_t aMin, std::int64_t aMax, const char* aName) {
    if (aValue < aMin || aValue > aMax)
        EConnectionSettingsException::RaiseException("%s must be between %d and %d", {std::string(aName), aMin, aMax});
}

}  // namespace vexa
