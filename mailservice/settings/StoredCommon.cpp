#include "mailservice/settings/StoredCommon.h"

#include <exception>
#include <functional>

#include "mailservice/settings/CommonSettingsRegistryLayout.h"
#include "platform/registry/RegistrySnapshot.h"

namespace vexa {

using namespace mailsettings;

TStoredCommon ReadStoredCommon(const platform::RegistrySnapshot& aReg, bool aLogUnreadable) {
    TStoredCommon s;
    struct TValue {
        TCommonSettingsChangedProperty Bit;
        std::function<void()> Read;
    };
    const TValue values[] = {
        {cpConnectionTimeOut, [&] { s.ConnectionTimeOut = aReg.ReadInteger(kConnectionTimeout); }},
        {cpWorkingDirectory, [&] { s.WorkingDirectory = aReg.ReadString(kWorkingDirectory); }},
        {cpMainThreadIntervalMSec, [&] { s.MainThreadIntervalMSec = aReg.ReadInteger(kMainThreadIntervalMSec); }},
        {cpMainThreadState, [&] { s.MainThreadState = static_cast<std::int64_t>(aReg.ReadQWord(kCommonState)); }},
        {cpExtendedLogging, [&] { s.ExtendedLogging = aReg.ReadBool(kExtendedLogging); }},
        {cpRemoteServicePort, [&] { s.RemoteServicePort = aReg.ReadInteger(kRemoteServicePort); }},
    };
    for (const TValue& value : values) {
        const char* name = CommonValueName(value.Bit);
        if (!aReg.ValueExists(name)) continue;
        s.Existing |= CommonSettingsBit(value.Bit);
        try {
            value.Read();
        } catch (const std::exception& e) {
            if (aLogUnreadable)
                LogSettingsEvent(platform::EventType::Warning, std::string("The mail service setting '") + name +
                                                                   "' is unreadable and was ignored: " + e.what());
        }
    }
    return s;
}

TCommonSettingsChangedProperties DifferingValues(const TStoredCommon& a, const TStoredCommon& b) {
    TCommonSettingsChangedProperties bits = 0;
    auto mark = [&bits](bool aDiffers, TCommonSettingsChangedProperty aBit) {
        if (aDiffers) bits |= CommonSettingsBit(aBit);
    };
    mark(a.ConnectionTimeOut != b.ConnectionTimeOut, cpConnectionTimeOut);
    mark(a.WorkingDirectory != b.WorkingDirectory, cpWorkingDirectory);
    mark(a.MainThreadIntervalMSec != b.MainThreadIntervalMSec, cpMainThreadIntervalMSec);
    mark(a.MainThreadState != b.MainThreadState, cpMainThreadState);
    mark(a.ExtendedLogging != b.ExtendedLogging, cpExtendedLogging);
    mark(a.RemoteServicePort != b.RemoteServicePort, cpRemoteServicePort);
    return bits;
}

const char* CommonValueName(TCommonSettingsChangedProperty aValue) {
    switch (aValue) {
        case cpConnectionTimeOut: return kConnectionTimeout;
        case cpWorkingDirectory: return kWorkingDirectory;
        case cpMainThreadIntervalMSec: return kMainThreadIntervalMSec;
        case cpMainThreadState: return kCommonState;
        case cpExtendedLogging: return kExtendedLogging;
        case cpRemoteServicePort: return kRemoteServicePort;
        case cpConnections: return "Connections";
    }
    return "";
}

}  // namespace vexa
