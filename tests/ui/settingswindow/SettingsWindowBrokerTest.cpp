// The settings window's calls to a broker: a scripted command server on loopback
// stands in for the other mail service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "mailservice/command/CommandNumbers.h"
#include "mailservice/command/MailServiceTCPServerThread.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionsList.h"
#include "tests/support/GuiTestApp.h"
#include "tests/support/Net.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScriptedReplyServer.h"
#include "tests/ui/dialogs/DialogResponder.h"
#include "ui/dialogs/DialogTypes.h"
#include "ui/settingswindow/SettingsWindow.h"

using namespace vexa;
using vexa::test::ScriptedPeer;

namespace {

// What the scripted broker answers next.
struct BrokerReply {
    std::string error;  // reply 7 with this message when not empty
    bool found = true;
    std::string xml;
    // When valid, the reply waits until the test lets it go (at most 10 s).
    std::shared_future<void> heldUntil;

    static BrokerReply Failing(std::string aMessage) { return {std::move(aMessage), true, {}, {}}; }
    static BrokerReply Unknown() { return {{}, false, {}, {}}; }
    static BrokerReply Found(std::string aXml, std::shared_future<void> aHeldUntil = {}) {
        return {{}, true, std::move(aXml), std::move(aHeldUntil)};
    }
};

class SettingsWindowBrokerTest : public ::testing::Test {
protected:
    void SetUp() override {
        vexa::test::GuiApp();
        const auto settings = MailService_Common_Settings(false);
        // The client is made only while the local mail service is marked running.
        settings->SetMainThreadState(MailServiceRunningState);
        const IConnectionItemPtr local = settings->GetConnections().AddItem(std::string());
        local->SetConnectionName("Lokal");
        const IConnectionItemPtr served = settings->GetConnections().AddItem(std::string());
        served->SetConnectionName("Broker");
        served->SetDatabaseFileName("/data/local.fdb");
        served->SetBrokerServerName("127.0.0.1");
        served->SetBrokerServerPort(broker.port());
        guid = served->GetConnectionKey();
        settings->Save();
    }
    void TearDown() override {
        if (window) window->close();
        window.reset();
        EXPECT_TRUE(broker.lastError().empty()) << broker.lastError();
    }
    void Open() {
        window = std::make_unique<TVexa_MailService_Settings>();
        window->ShowError = [this](const QString& m) { errors << m; };
        window->CtrlDown = [] { return true; };
        window->show();
    }
    void Choose(const QString& aName) {
        const int index = window->Connections().findText(aName);
        ASSERT_GE(index, 0) << aName.toStdString();
        window->Connections().setCurrentIndex(index);
        emit window->Connections().activated(index);
    }
    void Answer(BrokerReply aReply) {
        std::lock_guard lock(mutex);
        reply = std::move(aReply);
    }
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }
    // The XML of the served connection as the broker holds it.
    std::string BrokerXml(const std::string& aDatabase) const {
        const IConnectionItemPtr item = NewConnectionItem(std::string());
        item->SetGUID(StringToGuid(guid));
        item->SetConnectionName("Broker");
        item->SetDatabaseFileName(aDatabase);
        return item->GetXML();
    }
    IConnectionItemPtr Stored() const { return MailService_Common_Settings(true)->GetConnections().ItemByGUID(guid); }

    vexa::test::Sandbox sandbox;
    std::mutex mutex;
    BrokerReply reply;
    std::vector<std::string> calls;  // "<command> <text>"; the XML of an update as its database
    vexa::test::ScriptedReplyServer broker{[this](ScriptedPeer& p) {
        const std::int64_t command = p.acceptHandshakeAndCommand();
        std::string text = p.readString();
        if (command == cmdUpdateConnectionSettings) text = NewConnectionItem(text)->GetDatabaseFileName();
        BrokerReply r;
        {
            std::lock_guard lock(mutex);
            calls.push_back(std::to_string(command) + " " + text);
            r = reply;
        }
        if (r.heldUntil.valid()) r.heldUntil.wait_for(std::chrono::seconds(10));
        if (!r.error.empty()) {
            p.writeInt64(7), p.writeString(""), p.writeString(r.error);
            return;
        }
        p.writeInt64(3), p.writeString(""), p.write(std::string(1, r.found ? '\x01' : '\x00'));
        if (command == cmdGetConnectionSettings) p.writeString(r.xml);
    }};
    std::string guid;
    std::unique_ptr<TVexa_MailService_Settings> window;
    QStringList errors;
};

std::string call(std::int64_t aCommand, const std::string& aText) { return std::to_string(aCommand) + " " + aText; }

}  // namespace

// Showing a served connection asks the broker and shows its values; only the user's
// choice in the combo shows it, a failing broker shows the local values silently.
TEST_F(SettingsWindowBrokerTest, GetOnShowingAndItsFailuresSwallowed) {
    Answer(BrokerReply::Found(BrokerXml("/data/broker.fdb")));
    Open();
    Choose("Lokal");
    const std::size_t before = Calls().size();
    // Not the user's choice: nothing else is shown, the broker is not asked.
    window->Connections().setCurrentIndex(window->Connections().findText("Broker"));
    EXPECT_EQ(window->ConnectionInspector().DisplayText({"ConnectionName"}), "Lokal");
    EXPECT_EQ(Calls().size(), before);
    Choose("Broker");
    ASSERT_EQ(Calls().size(), before + 1);
    EXPECT_EQ(Calls().back(), call(cmdGetConnectionSettings, guid));
    EXPECT_EQ(window->ConnectionInspector().DisplayText({"Database", "FileName"}), "/data/broker.fdb");

    Answer(BrokerReply::Failing("Verbindung unbekannt"));
    Choose("Lokal");
    Choose("Broker");
    EXPECT_EQ(Calls().back(), call(cmdGetConnectionSettings, guid));
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    EXPECT_EQ(window->ConnectionInspector().DisplayText({"Database", "FileName"}), "/data/broker.fdb");
}

// The synchronise action shows the broker's failure (and that of a local mail service
// that is not running) and leaves the connection as it was.
TEST_F(SettingsWindowBrokerTest, SynchroniseShowsFailures) {
    Answer(BrokerReply::Failing("Verbindung unbekannt"));
    Open();
    Choose("Broker");
    window->pup_ConnectionsPopup();
    ASSERT_TRUE(window->ActionBroker().isEnabled());
    window->ActionBroker().trigger();
    EXPECT_EQ(errors, QStringList{"Verbindung unbekannt"});
    EXPECT_EQ(window->ConnectionInspector().DisplayText({"Database", "FileName"}), "/data/local.fdb");

    MailService_Common_Settings(false)->SetMainThreadState(0);
    window->ActionBroker().trigger();
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[1], "VEXA MailService is unavailable!");
}

// A change of a served connection is sent to the broker as an update when the window
// lets the connection go; clearing the broker sends the delete to the old broker first
// and no update.
TEST_F(SettingsWindowBrokerTest, UpdateOnChangeAndDeleteWhenTheBrokerIsCleared) {
    Answer(BrokerReply::Unknown());  // the broker knows nothing: the local values stay
    Open();
    Choose("Broker");
    ASSERT_TRUE(window->ConnectionInspector().EditRow({"Database", "FileName"}, "/data/edited.fdb"));
    Choose("Lokal");
    EXPECT_EQ(Calls().back(), call(cmdUpdateConnectionSettings, "/data/edited.fdb"));

    Choose("Broker");
    ASSERT_TRUE(window->ConnectionInspector().EditRow({"EMailBroker", "ServerName"}, ""));
    const std::size_t before = Calls().size();
    window->close();
    const auto sent = Calls();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back(), call(cmdDeleteConnectionSettings, guid));
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    window.reset();
    const auto stored = Stored();
    EXPECT_EQ(stored->GetBrokerServerName(), "");
    EXPECT_EQ(stored->GetDatabaseFileName(), "/data/edited.fdb");
}

// A broker that fails when it is told that it serves the connection no more: the box
// says so, and the broker stays cleared in the connection (and is saved so).
TEST_F(SettingsWindowBrokerTest, FailingDeleteKeepsTheBrokerCleared) {
    Answer(BrokerReply::Unknown());
    Open();
    Choose("Broker");
    ASSERT_TRUE(window->ConnectionInspector().EditRow({"EMailBroker", "ServerName"}, ""));
    Answer(BrokerReply::Failing("Broker kaputt"));
    Choose("Lokal");
    EXPECT_EQ(Calls().back(), call(cmdDeleteConnectionSettings, guid));
    EXPECT_EQ(errors, QStringList{"Broker kaputt"});
    Choose("Broker");
    EXPECT_EQ(window->ConnectionInspector().DisplayText({"EMailBroker", "ServerName"}), "");
    window->close();
    window.reset();
    EXPECT_EQ(Stored()->GetBrokerServerName(), "");
}

// A broker that fails while the connection is let go at close is reported; the rest of
// the close goes on and the edits are saved.
TEST_F(SettingsWindowBrokerTest, FailingUpdateAtCloseStillSaves) {
    Answer(BrokerReply::Unknown());
    Open();
    Choose("Broker");
    ASSERT_TRUE(window->ConnectionInspector().EditRow({"Database", "FileName"}, "/data/edited.fdb"));
    ASSERT_TRUE(window->SettingsInspector().EditRow({"MainThreadIntervalMSec"}, "2000"));
    Answer(BrokerReply::Failing("Broker kaputt"));
    window->close();
    window.reset();
    EXPECT_EQ(errors, QStringList{"Broker kaputt"});
    EXPECT_EQ(Stored()->GetDatabaseFileName(), "/data/edited.fdb");
    EXPECT_EQ(MailService_Common_Settings(true)->GetMainThreadIntervalMSec(), 2000);
}

// A broker that cannot be reached when the connection left is let go (nothing listens on
// its port): the box says so, and then the connection chosen is shown in the combo and in
// the inspector alike; the edits of the one left stay in it, are shown when it is chosen
// again and are saved at closing.
TEST_F(SettingsWindowBrokerTest, UnreachableBrokerWhenLeavingStillShowsTheChosenConnection) {
    {
        const auto settings = MailService_Common_Settings(false);
        settings->GetConnections().ItemByGUID(guid)->SetBrokerServerPort(vexa::test::freePort());
        settings->Save();
    }
    vexa::test::DialogResponder responder;
    window = std::make_unique<TVexa_MailService_Settings>();
    window->show();
    Choose("Broker");  // its broker cannot be read: the local values, silently
    EXPECT_EQ(responder.Seen().size(), 0u);
    ASSERT_TRUE(window->ConnectionInspector().EditRow({"Database", "FileName"}, "/data/edited.fdb"));

    QString comboAtBox;
    responder.then([&](QDialog& dialog, vexa::test::SeenDialog& seen) {
        comboAtBox = window->Connections().currentText();
        vexa::test::SaveWidgetPng(dialog, "settings-window-unreachable-broker");
        vexa::test::DialogResponder::Click(ui::mrOk)(dialog, seen);
    });
    Choose("Lokal");
    ASSERT_EQ(responder.Seen().size(), 1u);
    EXPECT_EQ(responder.Seen()[0].icon, QStringLiteral("error"));
    EXPECT_FALSE(responder.Seen()[0].content.isEmpty());
    EXPECT_EQ(responder.Seen()[0].owner, window->objectName());
    EXPECT_EQ(comboAtBox, QStringLiteral("Lokal"));
    EXPECT_EQ(window->Connections().currentText(), QStringLiteral("Lokal"));
    EXPECT_EQ(window->ConnectionInspector().DisplayText({"ConnectionName"}), QStringLiteral("Lokal"));
    ASSERT_NE(window->InspectedConnection(), nullptr);
    vexa::test::SaveWidgetPng(*window, "settings-window-after-unreachable-broker");

    // Back to the connection left: its edit is there (the broker still cannot be read).
    Choose("Broker");
    EXPECT_EQ(responder.Seen().size(), 1u) << "the unchanged connection left tells no broker";
    EXPECT_EQ(window->ConnectionInspector().DisplayText({"Database", "FileName"}), "/data/edited.fdb");
    window->close();
    window.reset();
    EXPECT_EQ(responder.Seen().size(), 1u);
    EXPECT_EQ(Stored()->GetDatabaseFileName(), "/data/edited.fdb");
}

// While a broker call runs the window keeps processing events other than user input
// (a timer fires) and refuses to close.
TEST_F(SettingsWindowBrokerTest, CloseIsRefusedWhileACallRuns) {
    Answer(BrokerReply::Found(BrokerXml("/data/broker.fdb")));
    Open();
    Choose("Broker");
    // The reply comes only after the timer fired and the close was tried, however late
    // a loaded machine lets the timer fire.
    std::promise<void> timerFired;
    Answer(BrokerReply::Found(BrokerXml("/data/slow.fdb"), timerFired.get_future().share()));
    bool fired = false;
    bool closedDuringCall = true;
    QTimer::singleShot(50, window.get(), [&] {
        fired = true;
        closedDuringCall = window->close();
        timerFired.set_value();
    });
    window->ActionBroker().trigger();
    EXPECT_TRUE(fired);
    EXPECT_FALSE(closedDuringCall);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->ConnectionInspector().DisplayText({"Database", "FileName"}), "/data/slow.fdb");
    vexa::test::SaveWidgetPng(*window, "settings-window-broker-connection");
}

// The real command server of a mail service as the broker. It runs in this process and
// so serves the connection from the same registry: what "the broker side" changes is
// written there by another settings object.
TEST(SettingsWindowRealBroker, GetAndUpdateThroughTheCommandServer) {
    vexa::test::GuiApp();
    vexa::test::Sandbox sandbox;
    const std::uint16_t port = vexa::test::freePort();
    std::string guid;
    {
        const auto settings = MailService_Common_Settings(false);
        settings->SetMainThreadState(MailServiceRunningState);
        settings->SetRemoteServicePort(port);
        settings->GetConnections().AddItem(std::string())->SetConnectionName("Lokal");
        const IConnectionItemPtr served = settings->GetConnections().AddItem(std::string());
        served->SetConnectionName("Served");
        served->SetDatabaseFileName("/data/local.fdb");
        served->SetBrokerServerName("127.0.0.1");
        served->SetBrokerServerPort(port);
        guid = served->GetConnectionKey();
    }
    const auto server = std::make_shared<TVEXA_MailService_TCPServerThread>(nullptr);
    server->SetTiming(std::chrono::milliseconds(10), 1);
    server->Start();
    ASSERT_TRUE(vexa::test::waitForPort(port, std::chrono::seconds(5)));
    {
        QStringList errors;
        TVexa_MailService_Settings window;
        window.ShowError = [&](const QString& m) { errors << m; };
        window.show();
        auto choose = [&](const QString& name) {
            const int index = window.Connections().findText(name);
            window.Connections().setCurrentIndex(index);
            emit window.Connections().activated(index);
        };
        choose("Lokal");
        MailService_Common_Settings(false)->GetConnections().ItemByGUID(guid)->SetDatabaseFileName("/data/broker.fdb");
        choose("Served");
        EXPECT_EQ(window.ConnectionInspector().DisplayText({"Database", "FileName"}), "/data/broker.fdb");
        ASSERT_TRUE(window.ConnectionInspector().EditRow({"SendIntervalMinutes"}, "9"));
        choose("Lokal");  // lets the connection go: the update reaches the broker now
        EXPECT_EQ(MailService_Common_Settings(true)->GetConnections().ItemByGUID(guid)->GetSendIntervalMinutes(), 9);
        window.close();
        // The broker's copy took the window's change already: no collision to report.
        EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    }
    EXPECT_TRUE(server->Stop(std::chrono::seconds(5)));
    const IConnectionItemPtr stored = MailService_Common_Settings(true)->GetConnections().ItemByGUID(guid);
    EXPECT_EQ(stored->GetDatabaseFileName(), "/data/broker.fdb");
    EXPECT_EQ(stored->GetSendIntervalMinutes(), 9);
    EXPECT_EQ(stored->GetBrokerServerPort(), port);
}
