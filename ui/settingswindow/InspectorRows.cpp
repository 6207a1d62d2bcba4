/*
 * Turns the two inspected objects into lists of rows for the property inspector. Each row carries
 * callbacks: reading asks the object for its current value, writing converts the entered text and
 * calls the object's setter, whose exception passes through to the caller. The callbacks hold the
 * object by reference, so it must outlive the rows. Writing a row changes just the object's copy;
 * the settings follow when the object is released.
 */
#include "ui/settingswindow/InspectorRows.h"

#include <limits>

#include "ui/settingswindow/InspectValueChecks.h"
#include "ui/settingswindow/RestPeriodsEditor.h"

namespace vexa {

using ui::TInspectorProperty;
using Kind = TInspectorProperty::Kind;

namespace {

// Blanks around the number are dropped and the rest must be a whole decimal number within min and
// max: " 42 " gives 42, while "", "12a" and "1.5" raise. The message quotes the text as entered,
// blanks included.
std::int64_t ParseInteger(const QString& text, std::int64_t min, std::int64_t max) {
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (!ok || v < min || v > max)
        EConnectionSettingsException::RaiseException("\"%s\" is not a valid integer value", {text.toStdString()});
    return v;
}

// The getter and setter are captured by value because the callbacks live on in the returned row
// after this function has ended.
template <class Get, class Set>
TInspectorProperty IntRow(QString name, Get get, Set set, bool wide = false) {
    TInspectorProperty p;
    p.name = std::move(name);
    p.kind = Kind::Integer;
    p.getText = [get] { return QString::number(get()); };
    // The range protects the callers' casts to 32 bits: without it 4294967297 would pass as 1.
    // Only a row whose setter takes 64 bits may be wide.
    const std::int64_t min = wide ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int32_t>::min();
    const std::int64_t max = wide ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int32_t>::max();
    p.setText = [set, min, max](const QString& s) { set(ParseInteger(s, min, max)); };
    return p;
}

// Has no setText, and its getter must deliver a QString itself, unlike those of the other row
// helpers.
template <class Get>
TInspectorProperty ReadOnlyRow(QString name, Get get) {
    TInspectorProperty p;
    p.name = std::move(name);
    p.readOnly = true;
    p.getText = [get] { return get(); };
    return p;
}

template <class Get, class Set>
TInspectorProperty TextRow(QString name, Get get, Set set, Kind kind = Kind::Text) {
    TInspectorProperty p;
    p.name = std::move(name);
    p.kind = kind;
    // Text crosses between QString and std::string as UTF-8 in both directions.
    p.getText = [get] { return QString::fromStdString(get()); };
    p.setText = [set](const QString& s) { set(s.toStdString()); };
    return p;
}

template <class Get, class Set>
TInspectorProperty BoolRow(QString name, Get get, Set set) {
    TInspectorProperty p;
    p.name = std::move(name);
    p.kind = Kind::Boolean;
    // Boolean rows use their own pair of callbacks and leave getText and setText unset.
    p.getBool = get;
    p.setBool = set;
    return p;
}

// Derives the kind from the row's name, so "Password" is masked and "UserName" stays plain text. A
// password row with a name IsPasswordItemName doesn't know would show its content.
Kind TextKind(const char* name) { return IsPasswordItemName(name) ? Kind::Password : Kind::Text; }

}  // namespace

std::vector<TInspectorProperty> ExtendedSettingsRows(TExtendedSettingsInspectObject& o) {
    std::vector<TInspectorProperty> rows;
    rows.push_back(IntRow("MainThreadIntervalMSec", [&o] { return o.GetMainThreadIntervalMSec(); },
                          [&o](std::int64_t v) { o.SetMainThreadIntervalMSec(static_cast<std::int32_t>(v)); }));
    rows.push_back(BoolRow("ExtendedLogging", [&o] { return o.GetExtendedLogging(); },
                           [&o](bool v) { o.SetExtendedLogging(v); }));
    rows.push_back(TextRow("WorkingDirectory", [&o] { return o.GetWorkingDirectory(); },
                           [&o](const std::string& v) { o.SetWorkingDirectory(v); }));
    // A value out of range raises nothing here: after entering 3 the object holds 10, so the row
    // has to be read again to show what was stored.
    rows.push_back(IntRow("ConnectionTimeoutSec", [&o] { return o.GetConnectionTimeoutSec(); },
                          [&o](std::int64_t v) { o.SetConnectionTimeoutSec(static_cast<std::int32_t>(v)); }));
    rows.push_back(IntRow("RemoteServicePort", [&o] { return o.GetRemoteServicePort(); },
                          [&o](std::int64_t v) { o.SetRemoteServicePort(static_cast<std::int32_t>(v)); }));
    return rows;
}

// The rows keep aEditorParent for the rest periods dialog, so it must still be valid when that row
// is edited, not just during this call.
std::vector<TInspectorProperty> ConnectionRows(TConnectionInspectObject& o, QWidget* aEditorParent) {
    using I32 = std::int32_t;
    std::vector<TInspectorProperty> rows;
    rows.push_back(ReadOnlyRow("GUID", [&o] { return QString::fromStdString(o.GetGUID()); }));
    rows.push_back(TextRow("ConnectionName", [&o] { return o.GetConnectionName(); },
                           [&o](const std::string& v) { o.SetConnectionName(v); }));
    // Wide, because the last item sent is a 64-bit number; its setter therefore needs no cast.
    rows.push_back(IntRow("LastItemSent", [&o] { return o.GetLastItemSent(); },
                          [&o](std::int64_t v) { o.SetLastItemSent(v); }, true));
    rows.push_back(ReadOnlyRow("LockCount", [&o] { return QString::number(o.GetLockCount()); }));
    rows.push_back(ReadOnlyRow("State", [&o] { return QString::number(o.GetState()); }));
    rows.push_back(ReadOnlyRow("Index", [&o] { return QString::number(o.GetIndex()); }));
    rows.push_back(ReadOnlyRow("ConnectionKey", [&o] { return QString::fromStdString(o.GetConnectionKey()); }));
    rows.push_back(IntRow("SendReconnectTimeoutSec", [&o] { return o.GetSendReconnectTimeoutSec(); },
                          [&o](std::int64_t v) { o.SetSendReconnectTimeoutSec(static_cast<I32>(v)); }));
    rows.push_back(IntRow("ReceiveReconnectTimeoutSec", [&o] { return o.GetReceiveReconnectTimeoutSec(); },
                          [&o](std::int64_t v) { o.SetReceiveReconnectTimeoutSec(static_cast<I32>(v)); }));
    rows.push_back(IntRow("SendIntervalMinutes", [&o] { return o.GetSendIntervalMinutes(); },
                          [&o](std::int64_t v) { o.SetSendIntervalMinutes(static_cast<I32>(v)); }));
    rows.push_back(IntRow("ReceiveIntervalMinutes", [&o] { return o.GetReceiveIntervalMinutes(); },
                          [&o](std::int64_t v) { o.SetReceiveIntervalMinutes(static_cast<I32>(v)); }));
    // Built by hand, as no helper fits: the text is just a summary such as "2 Ruhezeiten", can't
    // be typed over, and changes through the dialog alone.
    TInspectorProperty rest;
    rest.name = "RestPeriods";
    rest.kind = Kind::Ellipsis;
    rest.getText = [&o] { return QString::fromStdString(RestPeriodsDisplayText(o.GetRestPeriods().Count())); };
    rest.edit = [&o, aEditorParent] {
        TRestPeriods_Editor editor(aEditorParent);
        editor.SetRestPeriods(o.GetRestPeriods());
        // Cancelling calls no setter and so leaves no change bit. Accepting always marks the rest
        // periods as changed, even if the user altered nothing.
        if (editor.exec() == QDialog::Accepted) o.SetRestPeriods(editor.RestPeriods());
    };
    rows.push_back(rest);
    // Names repeat across groups: "ServerName" is the broker here and the database server below.
    // This "RemoteServicePort" may be 0, whereas the row of that name in the general settings
    // requires at least 1.
    rows.push_back(TInspectorProperty::Group(
        "EMailBroker",
        {TextRow("ServerName", [&o] { return o.GetBrokerServerName(); },
                 [&o](const std::string& v) { o.SetBrokerServerName(v); }),
         IntRow("RemoteServicePort", [&o] { return o.GetBrokerServerPort(); },
                [&o](std::int64_t v) { o.SetBrokerServerPort(static_cast<I32>(v)); })}));
    // The user name and password pass through TextKind, so the masking follows the same name rule
    // for both.
    rows.push_back(TInspectorProperty::Group(
        "Database",
        {TextRow("ServerName", [&o] { return o.GetDatabaseServerName(); },
                 [&o](const std::string& v) { o.SetDatabaseServerName(v); }),
         TextRow("FileName", [&o] { return o.GetDatabaseFileName(); },
                 [&o](const std::string& v) { o.SetDatabaseFileName(v); }),
         TextRow("UserName", [&o] { return o.GetUserName(); }, [&o](const std::string& v) { o.SetUserName(v); },
                 TextKind("UserName")),
         TextRow("Password", [&o] { return o.GetPassword(); }, [&o](const std::string& v) { o.SetPassword(v); },
                 TextKind("Password")),
         BoolRow("LoginAsDBAdmin", [&o] { return o.GetLoginAsDBAdmin(); },
                 [&o](bool v) { o.SetLoginAsDBAdmin(v); })}));
    return rows;
}

}  // namespace vexa
