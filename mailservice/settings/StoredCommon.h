#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "mailservice/settings/CommonSettingsInterface.h"

namespace vexa {

namespace platform {
class RegistrySnapshot;
}

// The general values, either as the "Common" key holds them (a missing or unreadable
// value stays empty) or as a settings object holds them in memory (every value set).
struct TStoredCommon {
    std::optional<std::int32_t> ConnectionTimeOut, MainThreadIntervalMSec, RemoteServicePort;
    std::optional<std::string> WorkingDirectory;
    std::optional<std::int64_t> MainThreadState;
    std::optional<bool> ExtendedLogging;
    // The values present in the key, readable or not (never set for values in memory).
    TCommonSettingsChangedProperties Existing = 0;
};

// Reads the values of the copy's open "Common" key; an unreadable value stays empty
// (with a warning in the event log when aLogUnreadable).
TStoredCommon ReadStoredCommon(const platform::RegistrySnapshot& aReg, bool aLogUnreadable);

// The general values (as change bits) in which the two differ.
TCommonSettingsChangedProperties DifferingValues(const TStoredCommon& a, const TStoredCommon& b);

// The names the values have in the registry, for messages.
const char* CommonValueName(TCommonSettingsChangedProperty aValue);

}  // namespace vexa
