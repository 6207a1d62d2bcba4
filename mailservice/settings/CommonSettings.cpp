#include "mailservice/settings/CommonSettings.h"

#include <algorithm>
#include <exception>

#include "mailservice/settings/CommonSettingsRegistryLayout.h"
#include "terminalscan/RemoteSession.h"

namespace vexa {

namespace mailsettings {
std::recursive_mutex& CommonSettingsLock() {
    static std::recursive_mutex lock;
    return lock;
}
}  // namespace mailsettings

TMailService_Common_Settings::TMailService_Common_Settings(bool aReadOnly) : FReadOnly(aReadOnly) {
    FConnections.OnChanged = [this](TConnectionsList&) { Include(cpConnections); };
    FChangedProperties = cpAllCommonSettings;
    Load();
}

bool TMailService_Common_Settings::HasUnsavedChanges() const {
    if (FChangedProperties != 0 || !FConnections.DeletedConnections().empty()) return true;
    // A change of resting periods marks only its item (the list is not told), and so
    // does SetChangedProperties: after an explicit Save those would be lost otherwise.
    // The receive pause has no registry value; its bit never goes.
    for (const IConnectionItemPtr& item : FConnections)
        if ((item->GetChangedProperties() & ~ChangedBit(ciReceiveReconnectTimeoutSec)) != 0) return true;
    return false;
}

TMailService_Common_Settings::~TMailService_Common_Settings() {
    if (!FReadOnly && HasUnsavedChanges()) {
        try {
            Save();
        } catch (const std::exception& e) {
            mailsettings::LogSettingsEvent(platform::EventType::Error,
                                           std::string("The mail service settings could not be saved: ") + e.what());
        } catch (...) {
            mailsettings::LogSettingsEvent(platform::EventType::Error,
                                           "The mail service settings could not be saved.");
        }
    }
    // Items handed out may outlive this object; their list goes with it.
    FConnections.OnChanged = nullptr;
}

void TMailService_Common_Settings::SetMainThreadIntervalMSec(std::int32_t aValue) {
    if (aValue == FMainThreadIntervalMSec) return;
    FMainThreadIntervalMSec = aValue;
    Include(cpMainThreadIntervalMSec);
}

void TMailService_Common_Settings::SetMainThreadState(std::int64_t aValue) {
    if (aValue == FMainThreadState) return;
    FMainThreadState = aValue;
    Include(cpMainThreadState);
}

void TMailService_Common_Settings::SetExtendedLogging(bool aValue) {
    if (aValue == FExtendedLogging) return;
    FExtendedLogging = aValue;
    Include(cpExtendedLogging);
}

void TMailService_Common_Settings::SetWorkingDirectory(const std::string& aValue) {
    if (aValue == FWorkingDirectory) return;
    FWorkingDirectory = aValue;
    Include(cpWorkingDirectory);
}

std::int32_t TMailService_Common_Settings::ClampConnectionTimeOut(std::int32_t aValue) {
    return std::clamp(aValue, MinConnectionTimeOut, MaxConnectionTimeOut);
}

void TMailService_Common_Settings::SetConnectionTimeOut(std::int32_t aValue) {
    aValue = ClampConnectionTimeOut(aValue);
    if (aValue == FConnectionTimeOut) return;
    FConnectionTimeOut = aValue;
    Include(cpConnectionTimeOut);
}

void TMailService_Common_Settings::SetRemoteServicePort(std::int32_t aValue) {
    if (aValue == FRemoteServicePort) return;
    FRemoteServicePort = aValue;
    Include(cpRemoteServicePort);
}

TStoredCommon TMailService_Common_Settings::CurrentCommon() const {
    TStoredCommon s;
    s.ConnectionTimeOut = FConnectionTimeOut;
    s.WorkingDirectory = FWorkingDirectory;
    s.MainThreadIntervalMSec = FMainThreadIntervalMSec;
    s.MainThreadState = FMainThreadState;
    s.ExtendedLogging = FExtendedLogging;
    s.RemoteServicePort = FRemoteServicePort;
    return s;
}

void TMailService_Common_Settings::AssignCommon(const TStoredCommon& s, TCommonSettingsChangedProperties aValues) {
    auto wanted = [&](TCommonSettingsChangedProperty aBit) { return HasCommonSettingsBit(aValues, aBit); };
    if (wanted(cpConnectionTimeOut) && s.ConnectionTimeOut) SetConnectionTimeOut(*s.ConnectionTimeOut);
    if (wanted(cpWorkingDirectory) && s.WorkingDirectory) SetWorkingDirectory(*s.WorkingDirectory);
    if (wanted(cpMainThreadIntervalMSec) && s.MainThreadIntervalMSec) SetMainThreadIntervalMSec(*s.MainThreadIntervalMSec);
    if (wanted(cpMainThreadState) && s.MainThreadState) SetMainThreadState(*s.MainThreadState);
    if (wanted(cpExtendedLogging) && s.ExtendedLogging) SetExtendedLogging(*s.ExtendedLogging);
    if (wanted(cpRemoteServicePort) && s.RemoteServicePort) SetRemoteServicePort(*s.RemoteServicePort);
}

std::string TMailService_Common_Settings::GetLocalIP() const {
    const auto addresses = LocalIPAddresses();
    return addresses.empty() ? std::string("127.0.0.1") : addresses.front();
}

}  // namespace vexa
