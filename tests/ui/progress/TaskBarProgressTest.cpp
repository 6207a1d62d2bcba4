/*
 * Drives a progress chart that mirrors itself to the task bar and checks the D-Bus signals this
 * sends on a private session bus. The listener and the task-bar code connect to the same bus
 * address; the listener stores the signals in arrival order and the test reads them by index. The
 * totals it waits for are cumulative, so one signal more or less from a chart call shifts the
 * later checks.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QObject>
#include <QVariantMap>
#include <memory>

#include "tests/support/DBusSessionBus.h"
#include "tests/support/GuiTestApp.h"
#include "ui/progress/ProgressChart.h"
#include "ui/progress/TaskBar.h"

using namespace vexa::ui;
using vexa::test::GuiApp;

namespace {

// Listens to the launcher-entry signal on the private bus.
class LauncherEntryListener : public QObject {
    Q_OBJECT
public:
    explicit LauncherEntryListener(const QString& address)
        : bus(QDBusConnection::connectToBus(address, "launcher-listener")) {
        // An empty service and path match any sender and object path, so the path can be checked
        // afterwards from what arrived.
        bus.connect(QString(), QString(), "com.canonical.Unity.LauncherEntry", "Update", this,
                    SLOT(onUpdate(QDBusMessage)));
    }
    // Qt keeps named connections in a global table; without this a later listener would get the
    // old connection back under the same name.
    ~LauncherEntryListener() override { QDBusConnection::disconnectFromBus("launcher-listener"); }

    // Waits (bounded) until `count` signals arrived.
    bool WaitFor(std::size_t count) {
        QElapsedTimer timer;
        timer.start();
        // Signals reach the slot only while events are processed, so the wait pumps the loop
        // itself and gives up after 5 seconds.
        while (updates.size() < count && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return updates.size() >= count;
    }

    QDBusConnection bus;
    std::vector<std::pair<QString, QVariantMap>> updates;
    std::vector<QString> paths;

public slots:
    void onUpdate(const QDBusMessage& message) {
        const auto args = message.arguments();
        // Leaving before either list grows keeps updates and paths in step, so one index fits
        // both.
        if (args.size() != 2) return;
        QVariantMap props;
        // The property map arrives still marshalled and has to be streamed out before its keys can
        // be read.
        args[1].value<QDBusArgument>() >> props;
        updates.emplace_back(args[0].toString(), props);
        paths.push_back(message.path());
    }
};

TEST(TaskBarProgress, SignalCarriesProgressAndVisibility) {
    GuiApp();
    vexa::test::DBusSessionBus bus;
    ASSERT_TRUE(bus.running()) << "dbus-daemon did not start";
    const QString address = QString::fromStdString(bus.address());
    LauncherEntryListener listener(address);
    ASSERT_TRUE(listener.bus.isConnected());
    ASSERT_TRUE(Tvx_TaskBar3::InitTaskbarListAt(address));

    {
        Tvx_ProgressChart chart;
        chart.Reset(false, 0, 1000);
        chart.SetShowInTaskBar(true);
        chart.SetPosition(999);  // 99.9 % shows 99 of 100
        // The first signal carries the value, the second switches the display on.
        ASSERT_TRUE(listener.WaitFor(2));
        EXPECT_EQ(listener.updates[0].first, Tvx_TaskBar3::DesktopId());
        EXPECT_TRUE(listener.updates[0].first.startsWith("application://ui_tests"));
        EXPECT_TRUE(listener.paths[0].startsWith("/com/canonical/unity/launcherentry/"));
        EXPECT_DOUBLE_EQ(listener.updates[0].second["progress"].toDouble(), 0.99);
        EXPECT_TRUE(listener.updates[1].second["progress-visible"].toBool());
        chart.SetPosition(0);  // back at Min: no progress shown
        ASSERT_TRUE(listener.WaitFor(3));
        EXPECT_FALSE(listener.updates[2].second["progress-visible"].toBool());
        chart.SetPosition(500);
        // Leaving Min again brings two more signals, from three to five.
        ASSERT_TRUE(listener.WaitFor(5));
    }
    // The chart's end ends its task-bar mirror, which switches the progress off.
    ASSERT_TRUE(listener.WaitFor(6));
    EXPECT_FALSE(listener.updates.back().second["progress-visible"].toBool());

    EXPECT_TRUE(Tvx_TaskBar3::SetProgressState(TTaskBarProgressState::tbsError));
    ASSERT_TRUE(listener.WaitFor(7));
    EXPECT_TRUE(listener.updates.back().second["urgent"].toBool());
    Tvx_TaskBar3::ReleaseTaskbarList();
    EXPECT_FALSE(Tvx_TaskBar3::SetProgressValue(1, 2));  // no bus: nothing, no error
}

}  // namespace

#include "TaskBarProgressTest.moc"
