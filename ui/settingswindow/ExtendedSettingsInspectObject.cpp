/*
 * Keeps a working copy of the general settings while they are edited. The constructor loads it,
 * each setter ignores an equal value, refuses or adjusts a bad one and marks its bit, and Release
 * hands the marked values to the settings object. Until then the settings object sees none of the
 * edits.
 */
#include "ui/settingswindow/ExtendedSettingsInspectObject.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "framework/core/ServicesException.h"
#include "ui/settingswindow/InspectValueChecks.h"

namespace vexa {

TExtendedSettingsInspectObject::TExtendedSettingsInspectObject(IMailService_Common_SettingsPtr aCommonSettings)
    : FCommonSettings(std::move(aCommonSettings)) {
    // Without a settings object the fields keep their zero, false and empty defaults; the setters
    // still work, but Release then writes nothing.
    if (!FCommonSettings) return;
    FMainThreadIntervalMSec = FCommonSettings->GetMainThreadIntervalMSec();
    FExtendedLogging = FCommonSettings->GetExtendedLogging();
    FWorkingDirectory = FCommonSettings->GetWorkingDirectory();
    FConnectionTimeout = FCommonSettings->GetConnectionTimeOut();
    FRemoteServicePort = FCommonSettings->GetRemoteServicePort();
}

void TExtendedSettingsInspectObject::SetMainThreadIntervalMSec(std::int32_t aValue) {
    if (aValue == FMainThreadIntervalMSec) return;
    // The main thread would spin without a pause.
    RequireAtLeast(aValue, 1, "MainThreadIntervalMSec");
    FMainThreadIntervalMSec = aValue;
    Mark(cvMainThreadIntervalMSec);
}

void TExtendedSettingsInspectObject::SetExtendedLogging(bool aValue) {
    if (aValue == FExtendedLogging) return;
    FExtendedLogging = aValue;
    Mark(cvExtendedLogging);
}

void TExtendedSettingsInspectObject::SetWorkingDirectory(const std::string& aValue) {
    if (aValue == FWorkingDirectory) return;
    std::error_code ec;
    // An empty directory is accepted unchecked. The error_code overload returns false instead of
    // throwing when the path can't be examined, so such a path gets the same message as a missing
    // one.
    if (!aValue.empty() && !std::filesystem::is_directory(aValue, ec))
        EVexaServicesException::RaiseException("Das Verzeichnis \"%s\" existiert nicht!", {aValue});
    FWorkingDirectory = aValue;
    Mark(cvWorkingDirectory);
}

void TExtendedSettingsInspectObject::SetConnectionTimeoutSec(std::int32_t aValue) {
    // Out-of-range timeouts are adjusted, not refused, and this happens before the comparison:
    // with 600 stored, entering 900 becomes 600 and marks nothing, while a loaded 5 entered again
    // becomes 10 and is marked.
    aValue = std::clamp(aValue, 10, 600);
    if (aValue == FConnectionTimeout) return;
    FConnectionTimeout = aValue;
    Mark(cvConnectionTimeout);
}

void TExtendedSettingsInspectObject::SetRemoteServicePort(std::int32_t aValue) {
    if (aValue == FRemoteServicePort) return;
    // The command server could not listen on it.
    RequireRange(aValue, 1, 65535, "RemoteServicePort");
    FRemoteServicePort = aValue;
    Mark(cvRemoteServicePort);
}

void TExtendedSettingsInspectObject::Release() {
    if (!FCommonSettings) return;
    // Emptying the member first makes a repeated call return at the test above, even if one of the
    // setters below throws.
    const IMailService_Common_SettingsPtr settings = std::move(FCommonSettings);
    FCommonSettings.reset();
    if (FChangedValues == 0) return;
    if (IsChanged(cvMainThreadIntervalMSec)) settings->SetMainThreadIntervalMSec(FMainThreadIntervalMSec);
    if (IsChanged(cvExtendedLogging)) settings->SetExtendedLogging(FExtendedLogging);
    if (IsChanged(cvWorkingDirectory)) settings->SetWorkingDirectory(FWorkingDirectory);
    if (IsChanged(cvConnectionTimeout)) settings->SetConnectionTimeOut(FConnectionTimeout);
    if (IsChanged(cvRemoteServicePort)) settings->SetRemoteServicePort(FRemoteServicePort);
}

}  // namespace vexa
