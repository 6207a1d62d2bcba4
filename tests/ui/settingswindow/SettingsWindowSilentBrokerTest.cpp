// A broker that accepts the connection and then never answers, against the window as a
// user meets it: the window's broker calls end after their read bound (the real one:
// these tests take about half a minute each) as an unreachable broker's do, the window
// keeps processing its events meanwhile, and closing saves the edits whatever the
// broker does.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionsList.h"
#include "tests/support/GuiTestApp.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScriptedReplyServer.h"
#include "tests/ui/dialogs/DialogResponder.h"
#include "ui/dialogs/DialogTypes.h"
#include "ui/settingswindow/SettingsWindow.h"

using namespace vexa;
using namespace std::chrono_literals;
using vexa::test::DialogResponder;
using vexa::test::ScriptedPeer;
using Clock = std::chrono::steady_clock;

namespace {

// What the window's wait may take beyond the bound on a loaded machine.
constexpr auto kSlack = 15s;

class SettingsWindowSilentBrokerTest : public ::testing::Test {
protected:
    void SetUp() override {
        vexa::test::GuiApp();
        const auto settings = MailService_Common_Settings(false);
        // The client is made only while the local mail service is marked running.
        settings->SetMainThreadState(MailServiceRunningState);
        const IConnectionItemPtr served = settings->GetConnections().AddItem(std::string());
        served->SetConnectionName("Broker");
        served->SetDatabaseFileName("/data/local.fdb");
        served->SetBrokerServerName("127.0.0.1");
        served->SetBrokerServerPort(broker.port());
        guid = served->GetConnectionKey();
        settings->Save();
        responder = std::make_unique<DialogResponder>();
    }
    void TearDown() override {
        if (window) window->close();
        window.reset();
        EXPECT_EQ(responder->Pending(), 0) << "scripted dialogs that never opened";
        responder.reset();
        EXPECT_TRUE(broker.lastError().empty()) << broker.lastError();
    }
    // Opens the window while the broker still answers (it knows the connection not).
    void OpenWithAnsweringBroker() {
        window = std::make_unique<TVexa_MailService_Settings>();
        window->CtrlDown = [] { return true; };
        window->show();
        ASSERT_EQ(window->Connections().currentText(), QStringLiteral("Broker"));
        ASSERT_EQ(broker.connections(), 1);
    }
    // The next box: when it opened (since `since`), a picture of it, then OK.
    void ExpectBox(const Clock::time_point& since, Clock::duration& after, const char* png) {
        responder->then([&since, &after, png](QDialog& dialog, vexa::test::SeenDialog& seen) {
            after = Clock::now() - since;
            vexa::test::SaveWidgetPng(dialog, png);
            DialogResponder::Click(ui::mrOk)(dialog, seen);
        });
    }
    IConnectionItemPtr Stored() const { return MailService_Common_Settings(true)->GetConnections().ItemByGUID(guid); }
    static long long Seconds(Clock::duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

    vexa::test::Sandbox sandbox;
    std::atomic<bool> silent{false};
    vexa::test::ScriptedReplyServer broker{[this](ScriptedPeer& p) {
        if (silent.load()) {
            // Accepted, and not a byte back: takes what the client sends until it gives
            // up and closes.
            const Clock::time_point until = Clock::now() + TVexa_MailService_Settings::BrokerReadTimeOut + 60s;
            while (Clock::now() < until) {
                try {
                    p.readExact(1);
                } catch (const std::runtime_error& e) {
                    if (std::string(e.what()).find("closed") != std::string::npos) return;
                }
            }
            return;
        }
        p.acceptHandshakeAndCommand();
        p.readString();
        p.writeInt64(3), p.writeString(""), p.write(std::string(1, '\x00'));
    }};
    std::string guid;
    std::unique_ptr<DialogResponder> responder;
    std::unique_ptr<TVexa_MailService_Settings> window;
};

// The window opens on the served connection: the silent broker delays it by the read
// bound at most, and the local values are shown without a box.
TEST_F(SettingsWindowSilentBrokerTest, TheWindowShowsWithinTheBound) {
    silent = true;
    const Clock::time_point start = Clock::now();
    window = std::make_unique<TVexa_MailService_Settings>();
    window->show();
    const Clock::duration took = Clock::now() - start;
    EXPECT_LT(took, TVexa_MailService_Settings::BrokerReadTimeOut + kSlack) << Seconds(took) << " s";
    EXPECT_EQ(broker.connections(), 1);
    EXPECT_EQ(responder->Seen().size(), 0u);
    EXPECT_EQ(window->Connections().currentText(), QStringLiteral("Broker"));
    EXPECT_EQ(window->ConnectionInspector().DisplayText({"Database", "FileName"}), QStringLiteral("/data/local.fdb"));
    vexa::test::SaveWidgetPng(*window, "settings-window-silent-broker-opened");
}

// The sync action ends with the error box within the bound, as for a broker that cannot
// be reached; while it waits the window goes on processing its events (a timer fires)
// and afterwards takes the next edit.
TEST_F(SettingsWindowSilentBrokerTest, SyncEndsWithTheErrorBoxWithinTheBound) {
    OpenWithAnsweringBroker();
    silent = true;
    Clock::time_point start;
    Clock::duration boxAfter{};
    ExpectBox(start, boxAfter, "settings-window-silent-broker-sync-error");
    // Fires in the window's wait, unless the wait processes no events: then only in the
    // box's own loop, after the wait.
    bool firedWhileWaiting = false;
    QTimer::singleShot(1000, window.get(), [&] {
        firedWhileWaiting = responder->Seen().empty();
        vexa::test::SaveWidgetPng(*window, "settings-window-waiting-for-silent-broker");
    });
    window->pup_ConnectionsPopup();
    ASSERT_TRUE(window->ActionBroker().isEnabled());
    start = Clock::now();
    window->ActionBroker().trigger();
    ASSERT_EQ(responder->Seen().size(), 1u);
    const vexa::test::SeenDialog& box = responder->Seen()[0];
    EXPECT_LT(boxAfter, TVexa_MailService_Settings::BrokerReadTimeOut + kSlack) << Seconds(boxAfter) << " s";
    EXPECT_EQ(box.icon, QStringLiteral("error"));
    EXPECT_EQ(box.owner, window->objectName());
    EXPECT_EQ(box.content, QStringLiteral("Read timed out."));
    EXPECT_TRUE(firedWhileWaiting) << "no event was processed while the broker was silent";
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->ConnectionInspector().DisplayText({"Database", "FileName"}), QStringLiteral("/data/local.fdb"));
    // The window takes the next edit (one that no broker hears of).
    EXPECT_TRUE(window->SettingsInspector().EditRow({"MainThreadIntervalMSec"}, "2000"));
}

// Closing tells the broker of the edited connection: the edits of the window are in the
// registry already while the broker is silent, the close ends with the error box within
// the bound, and the window is gone.
TEST_F(SettingsWindowSilentBrokerTest, ClosingSavesTheEditsAndEndsWithTheErrorBoxWithinTheBound) {
    OpenWithAnsweringBroker();
    ASSERT_TRUE(window->ConnectionInspector().EditRow({"Database", "FileName"}, "/data/edited.fdb"));
    ASSERT_TRUE(window->SettingsInspector().EditRow({"MainThreadIntervalMSec"}, "2000"));
    silent = true;
    Clock::time_point start;
    Clock::duration boxAfter{};
    ExpectBox(start, boxAfter, "settings-window-silent-broker-close-error");
    bool savedWhileWaiting = false;
    QTimer::singleShot(1000, window.get(), [&] {
        savedWhileWaiting = responder->Seen().empty() && Stored()->GetDatabaseFileName() == "/data/edited.fdb" &&
                            MailService_Common_Settings(true)->GetMainThreadIntervalMSec() == 2000;
    });
    auto* close = window->findChild<QPushButton*>(QStringLiteral("Button1"));
    ASSERT_NE(close, nullptr);
    start = Clock::now();
    close->click();  // "Schließen"
    ASSERT_EQ(responder->Seen().size(), 1u);
    EXPECT_LT(boxAfter, TVexa_MailService_Settings::BrokerReadTimeOut + kSlack) << Seconds(boxAfter) << " s";
    EXPECT_EQ(responder->Seen()[0].icon, QStringLiteral("error"));
    EXPECT_EQ(responder->Seen()[0].content, QStringLiteral("Read timed out."));
    EXPECT_TRUE(savedWhileWaiting) << "the edits waited for the broker";
    EXPECT_FALSE(window->isVisible());
    window.reset();
    EXPECT_EQ(Stored()->GetDatabaseFileName(), "/data/edited.fdb");
    EXPECT_EQ(MailService_Common_Settings(true)->GetMainThreadIntervalMSec(), 2000);
    EXPECT_EQ(broker.connections(), 2);
}

}  // namespace
