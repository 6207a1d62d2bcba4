// A broker that answers the call with reply 6 ("process messages") in a stream, about
// 5,000 a second, and never with its result: the window's start, its sync and its
// closing each end within the exchange bound as for an unreachable broker (the real
// bound: these tests take two minutes each), and the broker sees the connection closed.
// A broker address that drops packets costs the client's connect bound only.
#include <gtest/gtest.h>

#include <QPushButton>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionsList.h"
#include "tests/support/DroppingPort.h"
#include "tests/support/GuiTestApp.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScriptedReplyServer.h"
#include "tests/support/WaitUntil.h"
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
constexpr auto kSlack = 20s;
// The client's own connect bound (the broker client's connection time-out).
constexpr auto kConnectBound = 5s;

long long Seconds(Clock::duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

class SettingsWindowFloodingBrokerTest : public ::testing::Test {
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
    // The next box: when it opened (since `since`), then OK.
    void ExpectBox(const Clock::time_point& since, Clock::duration& after, const char* png) {
        responder->then([&since, &after, png](QDialog& dialog, vexa::test::SeenDialog& seen) {
            after = Clock::now() - since;
            vexa::test::SaveWidgetPng(dialog, png);
            DialogResponder::Click(ui::mrOk)(dialog, seen);
        });
    }
    // The flood ended because the client closed its connection, within aLimit.
    bool FloodCut(std::chrono::milliseconds aLimit) {
        return vexa::test::waitUntil([this] { return floodsCut.load() == floodsBegun.load(); }, aLimit);
    }
    void ExpectWithinExchangeBound(Clock::duration aTook) {
        EXPECT_LT(aTook, TVexa_MailService_Settings::BrokerExchangeTimeOut + kSlack) << Seconds(aTook) << " s";
        EXPECT_TRUE(FloodCut(10s)) << "the client left its connection to the flooding broker open";
    }
    IConnectionItemPtr Stored() const { return MailService_Common_Settings(true)->GetConnections().ItemByGUID(guid); }

    vexa::test::Sandbox sandbox;
    std::atomic<bool> flooding{false};
    std::atomic<int> floodsBegun{0};
    std::atomic<int> floodsCut{0};
    vexa::test::ScriptedReplyServer broker{[this](ScriptedPeer& p) {
        p.acceptHandshakeAndCommand();
        p.readString();
        if (!flooding.load()) {
            p.writeInt64(3), p.writeString(""), p.write(std::string(1, '\x00'));
            return;
        }
        ++floodsBegun;
        // Reply 6 (its code, then an empty end-to-end text), 50 every 10 ms, until the
        // client closes; never longer than the bound and then some.
        std::string batch;
        const std::string reply = std::string("\x06\0\0\0\0\0\0\0", 8) + std::string(4, '\0');
        for (int i = 0; i < 50; ++i) batch += reply;
        const Clock::time_point until = Clock::now() + TVexa_MailService_Settings::BrokerExchangeTimeOut + 90s;
        while (Clock::now() < until) {
            try {
                p.write(batch);
            } catch (const std::runtime_error&) {
                ++floodsCut;
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    }};
    std::string guid;
    std::unique_ptr<DialogResponder> responder;
    std::unique_ptr<TVexa_MailService_Settings> window;
};

// The window opens on the served connection within the bound, showing the local values.
TEST_F(SettingsWindowFloodingBrokerTest, TheWindowShowsWithinTheBound) {
    flooding = true;
    const Clock::time_point start = Clock::now();
    window = std::make_unique<TVexa_MailService_Settings>();
    window->show();
    ExpectWithinExchangeBound(Clock::now() - start);
    EXPECT_EQ(responder->Seen().size(), 0u);
    EXPECT_EQ(window->Connections().currentText(), QStringLiteral("Broker"));
    EXPECT_EQ(window->ConnectionInspector().DisplayText({"Database", "FileName"}), QStringLiteral("/data/local.fdb"));
}

// The sync action ends with the error box within the bound; the window then takes the
// next edit.
TEST_F(SettingsWindowFloodingBrokerTest, SyncEndsWithTheErrorBoxWithinTheBound) {
    OpenWithAnsweringBroker();
    flooding = true;
    Clock::time_point start;
    Clock::duration boxAfter{};
    ExpectBox(start, boxAfter, "settings-window-flooding-broker-sync-error");
    window->pup_ConnectionsPopup();
    ASSERT_TRUE(window->ActionBroker().isEnabled());
    start = Clock::now();
    window->ActionBroker().trigger();
    ASSERT_EQ(responder->Seen().size(), 1u);
    ExpectWithinExchangeBound(boxAfter);
    EXPECT_EQ(responder->Seen()[0].icon, QStringLiteral("error"));
    EXPECT_EQ(responder->Seen()[0].content, QStringLiteral("Read timed out."));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->SettingsInspector().EditRow({"MainThreadIntervalMSec"}, "2000"));
}

// Closing saves the edits, ends with the error box within the bound, and the window is
// gone with its client.
TEST_F(SettingsWindowFloodingBrokerTest, ClosingSavesTheEditsAndEndsWithinTheBound) {
    OpenWithAnsweringBroker();
    ASSERT_TRUE(window->ConnectionInspector().EditRow({"Database", "FileName"}, "/data/edited.fdb"));
    flooding = true;
    Clock::time_point start;
    Clock::duration boxAfter{};
    ExpectBox(start, boxAfter, "settings-window-flooding-broker-close-error");
    auto* close = window->findChild<QPushButton*>(QStringLiteral("Button1"));
    ASSERT_NE(close, nullptr);
    start = Clock::now();
    close->click();  // "Schließen"
    ASSERT_EQ(responder->Seen().size(), 1u);
    EXPECT_EQ(responder->Seen()[0].content, QStringLiteral("Read timed out."));
    EXPECT_FALSE(window->isVisible());
    window.reset();
    ExpectWithinExchangeBound(Clock::now() - start);
    EXPECT_EQ(Stored()->GetDatabaseFileName(), "/data/edited.fdb");
}

// A broker behind an address that drops packets: the window opens after the client's
// connect bound, not after the system's SYN retries (over two minutes per call).
TEST_F(SettingsWindowFloodingBrokerTest, ABrokerAddressThatDropsPacketsCostsTheConnectBound) {
    vexa::test::DroppingPort dropping;
    if (!dropping.Drops()) GTEST_SKIP() << "this system refuses connections to a full queue instead of dropping them";
    {
        const auto settings = MailService_Common_Settings(false);
        settings->GetConnections().ItemByGUID(guid)->SetBrokerServerPort(dropping.port());
        settings->Save();
    }
    const Clock::time_point start = Clock::now();
    window = std::make_unique<TVexa_MailService_Settings>();
    window->show();
    const Clock::duration took = Clock::now() - start;
    EXPECT_LT(took, kConnectBound + kSlack) << Seconds(took) << " s";
    EXPECT_EQ(broker.connections(), 0);
    EXPECT_EQ(window->Connections().currentText(), QStringLiteral("Broker"));
    EXPECT_EQ(window->ConnectionInspector().DisplayText({"Database", "FileName"}), QStringLiteral("/data/local.fdb"));
}

}  // namespace
