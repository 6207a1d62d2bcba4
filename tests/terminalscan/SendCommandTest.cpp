#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "terminalscan/RemoteScan.h"
#include "terminalscan/ScannerSettings.h"
#include "terminalscan/TerminalClient.h"
#include "tests/support/Sandbox.h"
#include "tests/support/WaitUntil.h"
#include "tests/terminalscan/ScanTestSupport.h"
#include "tests/terminalscan/TerminalPeer.h"

namespace vexa {
namespace {

// A command of the caller's own needs a client of version 3; the scanner choice, sent
// through the same one-record exchange, needs none (only the scanning module).
TEST(SendCommand, TheCallersCommandNeedsVersionThreeTheScannerChoiceDoesNot) {
    test::Sandbox sandbox;
    const std::string socket = (sandbox.root() / "peer.sock").string();
    test::TerminalPeer peer(socket);
    TwainSetUp().SetVersion(TwainVersionNew);
    struct Case {
        std::int32_t version;
        const char* what;
        std::function<bool()> run;
        bool result;
        std::vector<std::string> sent;
    };
    const auto callers = [] { return SendCommand("OPEN_VIEWER", "C:\\docs\\a.pdf"); };
    const auto scanner = [] {
        test::RecordingScanSink sink;
        TRemoteScan scan(sink);
        return scan.TwainSelectSource();
    };
    const Case cases[] = {
        {2, "caller's command", callers, false, {}},
        {3, "caller's command", callers, true, {"OPEN_VIEWER C:\\docs\\a.pdf"}},
        {2, "scanner choice", scanner, true, {"CLIENT_SCANSELECT"}},
        {1, "scanner choice", scanner, true, {"CLIENT_SCANSELECT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " at version " + std::to_string(c.version));
        test::PrepareScanPeer(peer, c.version);
        test::ScanSession session(socket);
        ASSERT_TRUE(CheckTerminalClient(false));
        const auto before = peer.commands().size();
        EXPECT_EQ(c.run(), c.result);
        // A marker behind the row: what the peer got before it is all the row sent.
        ASSERT_TRUE(SendClientCommand("END_OF_ROW", ""));
        ASSERT_TRUE(test::waitUntil([&] { return !peer.commands().empty() && peer.commands().back() == "END_OF_ROW"; }));
        const auto all = peer.commands();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end() - 1), c.sent);
    }
}

}  // namespace
}  // namespace vexa
