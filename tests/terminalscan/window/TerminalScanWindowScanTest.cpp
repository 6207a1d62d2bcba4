/*
 * Drives the scan window against a TerminalPeer that plays the scanner. A scan is started with
 * TwainAcquireObsolet, and the tests then pump the Qt event loop until the window's state, its
 * events or the peer's counters show the point they wait for. They cover a scan that runs to its
 * end, one stopped while the scanner still works, and one cancelled from inside the transfer of
 * its result. The log lines and the counts in Events tell how each scan ended.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "terminalscan/window/TerminalScanWindow.h"
#include "tests/support/GuiTestApp.h"
#include "tests/support/Sandbox.h"
#include "tests/terminalscan/ScanTestSupport.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Doc = test::TerminalPeer::ScanDocument;

// Processes the window's events until pred holds or the bound has passed.
bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound = 10s) {
    // The condition is tested before the time, so it is evaluated at least once even with a bound
    // of zero. It runs on the calling thread between rounds of events, so it may look at widgets.
    const auto end = Clock::now() + bound;
    while (!pred()) {
        if (Clock::now() >= end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The handlers capture this object's address, so it must not be moved and must be alive whenever
// the window raises one of these events. Of a document just the name and the size are kept.
struct Events {
    std::vector<std::pair<std::string, std::size_t>> documents;
    int closed = 0, aborts = 0;
    void attach(TTerminalServer_Extention& w) {
        w.OnTwainFetched = [this](TMemoryStream& m, const std::string& name) {
            documents.emplace_back(name, m.Bytes().size());
        };
        w.OnScanCloseEvent = [this](TTerminalServer_Extention*) { ++closed; };
        w.OnAbortEvent = [this](TTerminalServer_Extention*) { ++aborts; };
    }
};

// The other settings keep their defaults. In particular keepAlive is 0, so the peer sends nothing
// during the delay.
test::TerminalPeer::Scanner scanner(const std::vector<Doc>& docs, std::chrono::milliseconds delay) {
    test::TerminalPeer::Scanner s;
    s.documents = docs;
    s.delay = delay;
    return s;
}

TEST(TerminalScanWindowScan, AThreadedScanDeliversThePackWhileTheWindowStaysAlive) {
    test::Sandbox sandbox;
    const std::string socket = (sandbox.root() / "peer.sock").string();
    test::TerminalPeer peer(socket);
    test::PrepareScanPeer(peer, 15);
    // The document of size 0 in the middle must be skipped without ending the pack: the third
    // still has to arrive. The delay of 800 ms leaves time to see the window in its waiting state.
    peer.setScanner(scanner({{"Seite1.jpg", std::string(40000, 'a')}, {"leer", ""}, {"Seite3.jpg", std::string(2048, 'c')}},
                            800ms));
    test::ScanSession session(socket);
    ASSERT_TRUE(CheckTerminalClient(false));

    test::GuiApp();
    TTerminalServer_Extention window;
    Events events;
    events.attach(window);
    window.show();
    window.TwainAcquireObsolet();
    ASSERT_TRUE(pumpUntil([&] { return window.Action() == "Warte auf Scandokument...."; }));
    EXPECT_TRUE(window.CancelBtn().isEnabled());
    test::SaveWidgetPng(window, "terminalscan-window-scan-waiting");

    // Waits for the close event and for the end of scanning, so the checks below see the final
    // state.
    ASSERT_TRUE(pumpUntil([&] { return events.closed == 1 && !window.Scan().Scanning(); }));
    EXPECT_EQ(events.documents,
              (std::vector<std::pair<std::string, std::size_t>>{{"Seite1.jpg", 40000}, {"Seite3.jpg", 2048}}));
    // Sizes are logged in whole KiB: 40000 / 1024 is about 39.06 and appears as 39, 2048 as 2. The
    // empty document leaves no line.
    EXPECT_EQ(window.LogLines(), (QStringList{"Start Scannen...", "SCAN Seite1.jpg erhalten 39 KiB",
                                              "SCAN Seite3.jpg erhalten 2 KiB", "SCAN Closed"}));
    EXPECT_EQ(window.Action(), "");
    EXPECT_FALSE(window.isVisible());  // the end of the scan thread hides the window
    EXPECT_EQ(events.aborts, 0);
}

// Cancel, closing the window and destroying it all stop a waiting scan at once: the
// scan thread is joined before they return, its channel closed, and the next exchange
// gets its own reply.
TEST(TerminalScanWindowScan, CancelDuringTheWaitJoinsTheScanAndTheNextExchangeWorks) {
    test::Sandbox sandbox;
    const std::string socket = (sandbox.root() / "peer.sock").string();
    test::TerminalPeer peer(socket);
    test::PrepareScanPeer(peer, 15);
    peer.setScanner(scanner({{"spät.jpg", std::string(100, 'x')}}, 20s));
    peer.setFile("C:\\a.txt", "hello");
    test::ScanSession session(socket);
    ASSERT_TRUE(CheckTerminalClient(false));
    test::GuiApp();

    // The pointer is passed by reference so that the third stop can destroy the window and leave
    // it null for the caller.
    const std::vector<std::function<void(std::unique_ptr<TTerminalServer_Extention>&)>> stops = {
        [](auto& w) { w->CancelBtn().click(); },
        [](auto& w) { w->close(); },
        [](auto& w) { w.reset(); },
    };
    // The peer lives through all passes and its counters keep adding up, so they are compared with
    // this running number, not with 1.
    int scans = 0;
    for (const auto& stop : stops) {
        SCOPED_TRACE(scans);
        auto window = std::make_unique<TTerminalServer_Extention>();
        Events events;
        events.attach(*window);
        window->TwainAcquireObsolet();
        ++scans;
        // Only when the peer has the request is the scan really waiting for the scanner; an
        // earlier stop would test something else.
        ASSERT_TRUE(pumpUntil([&] { return peer.scanRequests() == scans; }));
        const auto start = Clock::now();
        stop(window);
        // The scanner answers only after 20 s: a stop that waited for it shows, however
        // loaded the machine.
        EXPECT_LT(Clock::now() - start, 10s);
        // After the third stop no window is left to ask, and only the recorded events can be
        // checked.
        if (window) {
            EXPECT_FALSE(window->Scan().Scanning());
            EXPECT_EQ(window->LogLines(), (QStringList{"Start Scannen...", "A B B R U C H !", "SCAN Closed"}));
            EXPECT_FALSE(window->isVisible());
            EXPECT_EQ(events.aborts, 1);
        }
        EXPECT_EQ(events.closed, 1);
        EXPECT_TRUE(events.documents.empty());
        EXPECT_FALSE(ChannelHolder().Holding());
        // The peer notices the closed connection on its own thread, a little later than the stop
        // returns, hence the short wait.
        ASSERT_TRUE(pumpUntil([&] { return peer.scansAbandoned() == scans; }, 2s));

        std::string data;
        ASSERT_TRUE(ReadStreamFromClient(data, "C:\\a.txt", 2000, "LOAD_CLIENT_FILE"));
        EXPECT_EQ(data, "hello");
    }
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

// A cancel clicked while the result is fetched (the window's events run during the
// transfer) cannot wait for the scan thread, which waits for that very fetch: it returns,
// and the scan ends by itself.
TEST(TerminalScanWindowScan, CancelDuringTheFetchDoesNotWaitForItself) {
    test::Sandbox sandbox;
    const std::string socket = (sandbox.root() / "peer.sock").string();
    test::TerminalPeer peer(socket);
    test::PrepareScanPeer(peer, 15);
    // With no delay the scanner answers at once; the cancel comes from the progress callback, so
    // it falls into the transfer.
    peer.setScanner(scanner({{"a.jpg", std::string(600000, 'a')}}, 0ms));
    test::ScanSession session(socket);
    ASSERT_TRUE(CheckTerminalClient(false));
    test::GuiApp();

    TTerminalServer_Extention window;
    Events events;
    events.attach(window);
    bool clicked = false;
    window.TerminalServer_Progress = [&](std::int64_t, std::int64_t) {
        if (clicked) return;
        // Set before the click, because the click may lead to further progress calls while it is
        // handled. This keeps it to a single click, and so to the one abort expected below.
        clicked = true;
        window.CancelBtn().click();
    };
    window.TwainAcquireObsolet();
    ASSERT_TRUE(pumpUntil([&] { return events.closed == 1 && !window.Scan().Scanning(); }));
    EXPECT_TRUE(clicked);
    EXPECT_EQ(events.aborts, 1);
    // Only the first line, the last line and the presence of the abort line are fixed. What else
    // is logged between them is left open, unlike in the test that cancels during the wait.
    EXPECT_EQ(window.LogLines().front(), "Start Scannen...");
    EXPECT_EQ(window.LogLines().back(), "SCAN Closed");
    EXPECT_TRUE(window.LogLines().contains("A B B R U C H !"));
}

}  // namespace
}  // namespace vexa
