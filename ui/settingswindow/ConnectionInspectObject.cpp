/*
 * Holds an editable copy of one connection's values between loading and release. The constructor
 * fills the copy, the setters compare, check and store a new value and leave a change bit through
 * Changed, and Release writes the fields whose bits are set before it calls the broker events.
 * Handlers must be attached before Release, since it lets the connection go and a second call
 * finds nothing to do. Two helpers at the end serve the inspector's rows: one recognises password
 * names, the other words the number of rest periods.
 */
#include "ui/settingswindow/ConnectionInspectObject.h"

#include <algorithm>
#include <cctype>

#include "framework/core/Guid.h"

namespace vexa {

TConnectionInspectObject::TConnectionInspectObject(IConnectionItemPtr aConnection) : FConnection(std::move(aConnection)) {
    // The connection must not be null here: it is read at once, without a test.
    const IConnectionItem& c = *FConnection;
    FIndex = c.GetIndex();
    FGUID = GuidToString(c.GetGUID());
    FName = c.GetConnectionName();
    // A nameless connection shows its GUID instead. No change bit is set, so the item's own name
    // stays empty unless the user enters another one.
    if (FName.empty()) FName = FGUID;
    FDatabaseFileName = c.GetDatabaseFileName();
    FServerName = c.GetServerName();
    FUserName = c.GetUserName();
    FPassword = c.GetPassword();
    FRole = c.GetRole();
    FLoginAsDBAdmin = FRole == DatabaseAdminRole;
    FLastItemSent = c.GetLastItemSent();
    FLockCount = c.GetLockCount();
    FState = c.GetState();
    FConnectionKey = c.GetConnectionKey();
    FSendReconnectTimeoutSec = c.GetSendReconnectTimeoutSec();
    FReceiveReconnectTimeoutSec = c.GetReceiveReconnectTimeoutSec();
    FSendIntervalMinutes = c.GetSendIntervalMinutes();
    FReceiveIntervalMinutes = c.GetReceiveIntervalMinutes();
    FRestPeriods.Assign(c.GetRestingPeriods());
    FBrokerServerName = c.GetBrokerServerName();
    FBrokerServerPort = c.GetBrokerServerPort();
}

// Bits are only ever added: a value edited and then set back is still written. The enum value is
// the bit's position, so cvRestPeriods, the eleventh entry, gives 1u << 10 = 1024.
void TConnectionInspectObject::Changed(TConObjChangedValue aBit) {
    FChangedValues |= 1u << aBit;
    if (OnChanged) OnChanged();
}

void TConnectionInspectObject::SetSendReconnectTimeoutSec(std::int32_t aValue) {
    // The comparison comes before the check so that a loaded value outside the bounds can be
    // confirmed unchanged: with -5 loaded, -5 returns quietly while -6 raises. The other checked
    // setters here keep the same order.
    if (aValue == FSendReconnectTimeoutSec) return;
    RequireAtLeast(aValue, 0, "SendReconnectTimeoutSec");
    SetValue(FSendReconnectTimeoutSec, aValue, cvSendReconnectTimeoutSec);
}

void TConnectionInspectObject::SetReceiveReconnectTimeoutSec(std::int32_t aValue) {
    if (aValue == FReceiveReconnectTimeoutSec) return;
    RequireAtLeast(aValue, 0, "ReceiveReconnectTimeoutSec");
    SetValue(FReceiveReconnectTimeoutSec, aValue, cvReceiveReconnectTimeoutSec);
}

void TConnectionInspectObject::SetSendIntervalMinutes(std::int32_t aValue) {
    if (aValue == FSendIntervalMinutes) return;
    if (aValue <= 0) EConnectionSettingsException::RaiseException("Value must be greater than or equal to 1");
    SetValue(FSendIntervalMinutes, aValue, cvSendIntervalMinutes);
}

void TConnectionInspectObject::SetReceiveIntervalMinutes(std::int32_t aValue) {
    if (aValue == FReceiveIntervalMinutes) return;
    if (aValue <= 0) EConnectionSettingsException::RaiseException("Value must be greater than or equal to 1");
    SetValue(FReceiveIntervalMinutes, aValue, cvReceiveIntervalMinutes);
}

void TConnectionInspectObject::SetBrokerServerPort(std::int32_t aValue) {
    if (aValue == FBrokerServerPort) return;
    // Port 0 is accepted because it means "no broker" to IsBrokerActivated. The message uses the
    // name of the row in which the user edits the port.
    RequireRange(aValue, 0, 65535, "RemoteServicePort");
    SetValue(FBrokerServerPort, aValue, cvBrokerServerPort);
}

void TConnectionInspectObject::SetRestPeriods(const TRestingTime_List& aValue) {
    // The lists are not compared, so even an equal list sets the bit and fires OnChanged.
    FRestPeriods.Assign(aValue);
    Changed(cvRestPeriods);
}

void TConnectionInspectObject::Release() {
    // Without a change the connection is merely let go: nothing is written and no broker event
    // fires.
    if (!FConnection || FChangedValues == 0) {
        FConnection.reset();
        return;
    }
    // The member is emptied before any setter or event runs, so a Release called again from a
    // handler returns at the test above. The local pointer keeps the item alive until the end.
    const IConnectionItemPtr item = std::move(FConnection);
    FConnection.reset();
    IConnectionItem& c = *item;
    if (IsChanged(cvName)) c.SetConnectionName(FName);
    if (IsChanged(cvDatabaseName)) c.SetDatabaseFileName(FDatabaseFileName);
    if (IsChanged(cvServerName)) c.SetServerName(FServerName);
    if (IsChanged(cvUserName)) c.SetUserName(FUserName);
    if (IsChanged(cvPassword)) c.SetPassword(FPassword);
    if (IsChanged(cvLoginAsDBAdmin)) {
        // Switching admin off gives the standard role, but a custom role switched on
        // and off again stays as it was.
        if (FLoginAsDBAdmin)
            c.SetRole(DatabaseAdminRole);
        else if (FRole == DatabaseAdminRole)
            c.SetRole("GWA");
        else
            c.SetRole(FRole);
    }
    if (IsChanged(cvLastItemSent)) c.SetLastItemSent(FLastItemSent);
    if (IsChanged(cvSendReconnectTimeoutSec)) c.SetSendReconnectTimeoutSec(FSendReconnectTimeoutSec);
    if (IsChanged(cvReceiveReconnectTimeoutSec)) c.SetReceiveReconnectTimeoutSec(FReceiveReconnectTimeoutSec);
    if (IsChanged(cvSendIntervalMinutes)) c.SetSendIntervalMinutes(FSendIntervalMinutes);
    if (IsChanged(cvReceiveIntervalMinutes)) c.SetReceiveIntervalMinutes(FReceiveIntervalMinutes);
    if (IsChanged(cvRestPeriods)) c.GetRestingPeriods().Assign(FRestPeriods);
    // The broker switched off is told with the broker the connection had; every value,
    // the broker's own included, is in the item before any broker is called, so that a
    // broker that fails loses no edit.
    const bool brokerSwitchedOff = c.GetBrokerEnabled() && !IsBrokerActivated();
    // The former address is copied before the setters below overwrite it; afterwards the item
    // could no longer tell which broker held the settings.
    const std::string formerServer = c.GetBrokerServerName();
    const std::int32_t formerPort = c.GetBrokerServerPort();
    if (IsChanged(cvBrokerServerName)) c.SetBrokerServerName(FBrokerServerName);
    if (IsChanged(cvBrokerServerPort)) c.SetBrokerServerPort(FBrokerServerPort);
    if (brokerSwitchedOff && OnBrokerDeleteSettings)
        OnBrokerDeleteSettings(formerServer, formerPort, GuidToString(c.GetGUID()));
    // Fires after a change of whatever kind, not just of the broker's values, and also when the
    // broker was switched off.
    if (OnBrokerUpdateConnectionSettings) OnBrokerUpdateConnectionSettings(item);
}

bool IsPasswordItemName(const std::string& aName) {
    std::string upper = aName;
    // Taking unsigned char matters: std::toupper is undefined for negative values, which bytes
    // above 127 can be as plain char. The whole name must match, so "Password" does and
    // "PasswordHint" does not.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
    for (const char* name : {"PASSWORD", "DATABASEPASSWORD"})
        if (upper == name) return true;
    return false;
}

std::string RestPeriodsDisplayText(int aCount) {
    if (aCount == 0) return "keine Ruhezeiten";
    if (aCount == 1) return "1 Ruhezeit";
    return std::to_string(aCount) + " Ruhezeiten";
}

}  // namespace vexa
