/*
 * Sends launcher-entry signals over a D-Bus connection kept in one module-wide record. An Init
 * call must succeed first, since Send refuses without a connection or a running application. State
 * and value travel as separate signals, each with just the properties it changes, and the
 * connection is released together with the application.
 */
#include "ui/progress/TaskBar.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QVariantMap>
#include <memory>

namespace vexa::ui {

namespace {

struct TaskBarModule {
    std::unique_ptr<QDBusConnection> bus;
    QString connectionName;
    double progress = 0;
};

TaskBarModule& Module() {
    static TaskBarModule module;
    return module;
}

bool HasMainWindow() {
    // The task-bar button belongs to the application's windows: without an application
    // (service modes) nothing is shown.
    return QApplication::instance() != nullptr && !QApplication::closingDown();
}

bool Send(const QVariantMap& properties) {
    TaskBarModule& m = Module();
    if (!m.bus || !HasMainWindow()) return false;
    QDBusMessage signal =
        QDBusMessage::createSignal(Tvx_TaskBar3::ObjectPath(), "com.canonical.Unity.LauncherEntry", "Update");
    signal << Tvx_TaskBar3::DesktopId() << properties;
    // True means that the message was queued, not that a launcher received it.
    return m.bus->send(signal);
}

bool Adopt(const QDBusConnection& connection, const QString& name) {
    TaskBarModule& m = Module();
    if (!connection.isConnected()) {
        // Qt keeps connections by name, so a failed one is dropped; otherwise a later connect
        // under this name would get the dead connection back.
        QDBusConnection::disconnectFromBus(name);
        return false;
    }
    m.bus = std::make_unique<QDBusConnection>(connection);
    m.connectionName = name;
    // The connection is let go with the application, not after it among the statics.
    qRemovePostRoutine(&Tvx_TaskBar3::ReleaseTaskbarList);
    // Added after the removal above, so connecting repeatedly leaves a single registration.
    qAddPostRoutine(&Tvx_TaskBar3::ReleaseTaskbarList);
    return true;
}

}  // namespace

bool Tvx_TaskBar3::IsAvailable() { return Module().bus != nullptr; }

bool Tvx_TaskBar3::InitTaskbarList() {
    if (IsAvailable()) return true;
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return false;
    return Adopt(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "vexa-taskbar"), "vexa-taskbar");
}

bool Tvx_TaskBar3::InitTaskbarListAt(const QString& address) {
    // The old connection goes first, so a failed connect leaves the module without one.
    ReleaseTaskbarList();
    return Adopt(QDBusConnection::connectToBus(address, "vexa-taskbar-private"), "vexa-taskbar-private");
}

void Tvx_TaskBar3::ReleaseTaskbarList() {
    TaskBarModule& m = Module();
    if (!m.bus) return;
    // Our copy must go before the disconnect, because Qt keeps a connection open while copies of
    // it exist.
    m.bus.reset();
    QDBusConnection::disconnectFromBus(m.connectionName);
}

bool Tvx_TaskBar3::SetProgressState(TTaskBarProgressState State) {
    QVariantMap p;
    switch (State) {
        case TTaskBarProgressState::tbsNormal:
        case TTaskBarProgressState::tbsPaused:
            p["progress-visible"] = true;
            p["urgent"] = false;
            break;
        case TTaskBarProgressState::tbsIndeterminate:
            p["progress"] = 0.0;
            p["progress-visible"] = true;
            p["urgent"] = false;
            break;
        case TTaskBarProgressState::tbsError:
            p["progress-visible"] = true;
            p["urgent"] = true;
            break;
        default:
            p["progress-visible"] = false;
            p["urgent"] = false;
            break;
    }
    return Send(p);
}

bool Tvx_TaskBar3::SetProgressValue(std::uint64_t Completed, std::uint64_t Total) {
    // An empty total counts as 0 instead of dividing by zero, and 150 of 100 is capped at 1.0.
    const double value = Total == 0 ? 0.0 : std::min(1.0, static_cast<double>(Completed) / static_cast<double>(Total));
    QVariantMap p;
    p["progress"] = value;
    return Send(p);
}

QString Tvx_TaskBar3::DesktopId() {
    // The link is resolved to the real executable, so a start through a symbolic link yields the
    // name of its target.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return "application://" + QFileInfo(program).fileName() + ".desktop";
}

QString Tvx_TaskBar3::ObjectPath() {
    // The id contains colons, dots and slashes that a D-Bus path element may not hold; the hex
    // digest has just letters and digits and stays the same for the same id.
    const QByteArray hash = QCryptographicHash::hash(DesktopId().toUtf8(), QCryptographicHash::Md5).toHex();
    return "/com/canonical/unity/launcherentry/" + QString::fromLatin1(hash);
}

}  // namespace vexa::ui
