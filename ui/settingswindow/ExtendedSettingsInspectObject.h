#pragma once
#include <cstdint>
#include <string>

#include "mailservice/settings/CommonSettingsInterface.h"

namespace vexa {

// The general settings as the inspector edits them: a copy of the values with change
// bits; only the changed values go back, and only when the window releases the object.
class TExtendedSettingsInspectObject {
public:
    enum TObjChangedValue : std::uint8_t {
        cvMainThreadIntervalMSec,
        cvExtendedLogging,
        cvWorkingDirectory,
        cvConnectionTimeout,
        cvRemoteServicePort,
    };

    explicit TExtendedSettingsInspectObject(IMailService_Common_SettingsPtr aCommonSettings);

    std::int32_t GetMainThreadIntervalMSec() const { return FMainThreadIntervalMSec; }
    void SetMainThreadIntervalMSec(std::int32_t aValue);
    bool GetExtendedLogging() const { return FExtendedLogging; }
    void SetExtendedLogging(bool aValue);
    const std::string& GetWorkingDirectory() const { return FWorkingDirectory; }
    void SetWorkingDirectory(const std::string& aValue);
    std::int32_t GetConnectionTimeoutSec() const { return FConnectionTimeout; }
    void SetConnectionTimeoutSec(std::int32_t aValue);
    std::int32_t GetRemoteServicePort() const { return FRemoteServicePort; }
    void SetRemoteServicePort(std::int32_t aValue);

    bool IsChanged(TObjChangedValue aValue) const { return (FChangedValues & (1u << aValue)) != 0; }
    // Writes the changed values into the settings object and lets it go; idempotent.
    void Release();

private:
    void Mark(TObjChangedValue aValue) { FChangedValues |= static_cast<std::uint8_t>(1u << aValue); }

    std::uint8_t FChangedValues = 0;
    IMailService_Common_SettingsPtr FCommonSettings;
    std::int32_t FMainThreadIntervalMSec = 0;
    bool FExtendedLogging = false;
    std::string FWorkingDirectory;
    std::int32_t FConnectionTimeout = 0;
    std::int32_t FRemoteServicePort = 0;
};

}  // namespace vexa
