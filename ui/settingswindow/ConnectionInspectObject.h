#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mailservice/settings/ConnectionItem.h"
#include "mailservice/settings/RestingTime.h"
#include "ui/settingswindow/InspectValueChecks.h"

namespace vexa {

// One connection as the inspector edits it: a copy of the item's values with change
// bits. The item gets only the changed values, when the window releases the object;
// the broker events tell the window which broker calls the release needs.
class TConnectionInspectObject {
public:
    enum TConObjChangedValue : std::uint8_t {
        cvDatabaseName,
        cvServerName,
        cvUserName,
        cvPassword,
        cvLoginAsDBAdmin,
        cvLastItemSent,
        cvSendReconnectTimeoutSec,
        cvReceiveReconnectTimeoutSec,
        cvSendIntervalMinutes,
        cvReceiveIntervalMinutes,
        cvRestPeriods,
        cvName,
        cvBrokerServerName,
        cvBrokerServerPort,
    };
    using TBrokerDeleteSettingsEvent =
        std::function<void(const std::string& aServerName, std::int32_t aServerPort, const std::string& aConnectionGUID)>;
    using TBrokerUpdateConnectionSettingsEvent = std::function<void(const IConnectionItemPtr& aConnection)>;

    explicit TConnectionInspectObject(IConnectionItemPtr aConnection);
    TConnectionInspectObject(const TConnectionInspectObject&) = delete;
    TConnectionInspectObject& operator=(const TConnectionInspectObject&) = delete;

    const std::string& GetGUID() const { return FGUID; }
    const std::string& GetConnectionName() const { return FName; }
    void SetConnectionName(const std::string& aValue) { SetValue(FName, aValue, cvName); }
    std::int64_t GetLastItemSent() const { return FLastItemSent; }
    void SetLastItemSent(std::int64_t aValue) { SetValue(FLastItemSent, aValue, cvLastItemSent); }
    std::int32_t GetLockCount() const { return FLockCount; }
    std::int64_t GetState() const { return FState; }
    std::int32_t GetIndex() const { return FIndex; }
    const std::string& GetConnectionKey() const { return FConnectionKey; }
    std::int32_t GetSendReconnectTimeoutSec() const { return FSendReconnectTimeoutSec; }
    void SetSendReconnectTimeoutSec(std::int32_t aValue);
    std::int32_t GetReceiveReconnectTimeoutSec() const { return FReceiveReconnectTimeoutSec; }
    void SetReceiveReconnectTimeoutSec(std::int32_t aValue);
    std::int32_t GetSendIntervalMinutes() const { return FSendIntervalMinutes; }
    void SetSendIntervalMinutes(std::int32_t aValue);
    std::int32_t GetReceiveIntervalMinutes() const { return FReceiveIntervalMinutes; }
    void SetReceiveIntervalMinutes(std::int32_t aValue);
    const TRestingTime_List& GetRestPeriods() const { return FRestPeriods; }
    void SetRestPeriods(const TRestingTime_List& aValue);

    // The members of the groups "EMailBroker" and "Database".
    const std::string& GetBrokerServerName() const { return FBrokerServerName; }
    void SetBrokerServerName(const std::string& aValue) { SetValue(FBrokerServerName, aValue, cvBrokerServerName); }
    std::int32_t GetBrokerServerPort() const { return FBrokerServerPort; }
    void SetBrokerServerPort(std::int32_t aValue);
    const std::string& GetDatabaseServerName() const { return FServerName; }
    void SetDatabaseServerName(const std::string& aValue) { SetValue(FServerName, aValue, cvServerName); }
    const std::string& GetDatabaseFileName() const { return FDatabaseFileName; }
    void SetDatabaseFileName(const std::string& aValue) { SetValue(FDatabaseFileName, aValue, cvDatabaseName); }
    const std::string& GetUserName() const { return FUserName; }
    void SetUserName(const std::string& aValue) { SetValue(FUserName, aValue, cvUserName); }
    const std::string& GetPassword() const { return FPassword; }
    void SetPassword(const std::string& aValue) { SetValue(FPassword, aValue, cvPassword); }
    bool GetLoginAsDBAdmin() const { return FLoginAsDBAdmin; }
    void SetLoginAsDBAdmin(bool aValue) { SetValue(FLoginAsDBAdmin, aValue, cvLoginAsDBAdmin); }

    // The edited broker values name a broker.
    bool IsBrokerActivated() const { return !FBrokerServerName.empty() && FBrokerServerPort > 0; }
    bool IsChanged(TConObjChangedValue aValue) const { return (FChangedValues & (1u << aValue)) != 0; }
    const IConnectionItemPtr& Connection() const { return FConnection; }

    // Writes the changed values into the item and then fires the broker events;
    // idempotent. A failing broker event leaves the release there: every value is in the
    // item then.
    void Release();

    std::function<void()> OnChanged;
    std::function<void()> OnConnectionAlreadyChangedError;
    TBrokerDeleteSettingsEvent OnBrokerDeleteSettings;
    TBrokerUpdateConnectionSettingsEvent OnBrokerUpdateConnectionSettings;

private:
    template <class T>
    void SetValue(T& aField, const T& aValue, TConObjChangedValue aBit) {
        if (aField == aValue) return;
        aField = aValue;
        Changed(aBit);
    }
    void Changed(TConObjChangedValue aBit);

    IConnectionItemPtr FConnection;
    std::uint32_t FChangedValues = 0;
    std::int32_t FIndex = -1;
    std::string FGUID;
    std::string FDatabaseFileName, FServerName, FUserName, FPassword;
    std::string FRole;  // as loaded: switching admin off again keeps a custom role
    bool FLoginAsDBAdmin = false;
    std::int64_t FLastItemSent = 0;
    std::int32_t FLockCount = 0;
    std::int64_t FState = 0;
    std::string FConnectionKey;
    std::int32_t FSendReconnectTimeoutSec = 0, FReceiveReconnectTimeoutSec = 0;
    std::int32_t FSendIntervalMinutes = 1, FReceiveIntervalMinutes = 1;
    TRestingTime_List FRestPeriods;
    std::string FName;
    std::string FBrokerServerName;
    std::int32_t FBrokerServerPort = 0;
};

// The role that marks a login as database administrator.
inline constexpr const char* DatabaseAdminRole = "RDB$ADMIN";

// Rows named so show a password (the in-place edit masks it too).
bool IsPasswordItemName(const std::string& aName);

// "keine Ruhezeiten", "1 Ruhezeit", "n Ruhezeiten".
std::string RestPeriodsDisplayText(int aCount);

}  // namespace vexa
