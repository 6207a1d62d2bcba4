#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "framework/streams/FileStream.h"
#include "framework/streams/Stream.h"
#include "terminalscan/ClientFiles.h"
#include "terminalscan/RemoteScan.h"
#include "terminalscan/ScannerSettings.h"
#include "tests/support/Sandbox.h"
#include "tests/terminalscan/ScanTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Doc = test::TerminalPeer::ScanDocument;
using Scanner = test::TerminalPeer::Scanner;

// The peer's scanner set up by fn.
template <class Fn>
Scanner scanner(Fn fn) {
    Scanner s;
    fn(s);
    return s;
}
Scanner delivering(const std::vector<Doc>& docs) {
    return scanner([&](Scanner& s) { s.documents = docs; });
}

std::string bytesOf(std::size_t n, int seed) {
    std::string b(n, '\0');
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed)) % 251);
    return b;
}

// Waits (bounded) until the scan thread has ended.
bool finished(TRemoteScan& scan, std::chrono::seconds bound = 10s) {
    const auto end = Clock::now() + bound;
    while (scan.Scanning() && Clock::now() < end) std::this_thread::sleep_for(10ms);
    if (scan.Scanning()) return false;
    scan.WaitForScan();
    return true;
}

// A scripted client of that version in the process's session, with its scanner set up,
// after the handshake.
struct ScanRig {
    explicit ScanRig(std::int32_t version, const Scanner& scanner = {}) {
        test::PrepareScanPeer(peer, version);
        peer.setScanner(scanner);
        session.emplace(socket);
        answered = CheckTerminalClient(false);
    }
    test::Sandbox sandbox;
    const std::string socket = (sandbox.root() / "peer.sock").string();
    test::TerminalPeer peer{socket};
    std::optional<test::ScanSession> session;
    bool answered = false;
};

// Starts a threaded scan and waits (bounded) for its end.
bool scanThreaded(TRemoteScan& scan) {
    scan.TwainAcquireObsolet();
    return finished(scan);
}

int leftovers(const std::filesystem::path& dir) {
    int n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().filename().string().rfind("VEXA_TERM$", 0) == 0 || e.path().filename().string().rfind("TMP", 0) == 0)
            ++n;
    return n;
}

TEST(RemoteScan, AThreadedScanDeliversEveryDocumentOfThePackAndSkipsTheEmptyOne) {
    // 1.5 MB and 300 KB: the pack spans several blocks; the third name looks like a path.
    const std::vector<Doc> docs = {
        {"Seite 1.jpg", bytesOf(1500000, 1)}, {"leer.jpg", ""}, {"..\\..\\Windows\\evil.jpg", bytesOf(300000, 2)}};
    ScanRig rig(15, delivering(docs));
    ASSERT_TRUE(rig.answered);
    auto& peer = rig.peer;
    auto& sandbox = rig.sandbox;

    test::RecordingScanSink sink;
    TRemoteScan scan(sink);
    ASSERT_TRUE(scanThreaded(scan));

    ASSERT_EQ(sink.documents.size(), 2u);
    EXPECT_EQ(sink.documents[0], std::make_pair(docs[0].name, docs[0].bytes));
    EXPECT_EQ(sink.documents[1], std::make_pair(docs[2].name, docs[2].bytes));
    EXPECT_EQ(sink.log, (std::vector<std::string>{"Start Scannen...", "SCAN Seite 1.jpg erhalten 1.465 KiB",
                                                  "SCAN ..\\..\\Windows\\evil.jpg erhalten 293 KiB", "SCAN Closed"}));
    EXPECT_EQ(sink.actions, (std::vector<std::string>{"Warte auf Scandokument....", ""}));
    EXPECT_EQ(sink.channelSets, 1);
    EXPECT_EQ(sink.channelClears, 1);
    EXPECT_EQ(sink.closed, 1);
    EXPECT_EQ(sink.ended, 1);
    const auto commands = peer.commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "TWAIN_ACQUIRE"), commands.end());
    EXPECT_EQ(commands.back(), "LOAD_CLIENT_FILE C:\\Users\\scan\\VEXA_SCAN_1.JPGSET");
    // The pack file is gone, and no document name became a file.
    EXPECT_EQ(leftovers(sandbox.root()), 0);
    EXPECT_FALSE(std::filesystem::exists(sandbox.root() / "Windows"));
    EXPECT_FALSE(std::filesystem::exists(sandbox.tempDir() / ".." / ".." / "Windows" / "evil.jpg"));
}

// The scan thread gets its channel when the scan starts but writes only once no other
// exchange runs: a reply the client sent again meanwhile is on that channel and must not
// be taken for the scan's answer.
TEST(RemoteScan, AReplyRepeatedBeforeTheScanThreadWritesIsNotTheScansAnswer) {
    const std::vector<Doc> docs = {{"Seite 1.jpg", bytesOf(5000, 3)}};
    ScanRig rig(15, delivering(docs));
    ASSERT_TRUE(rig.answered);
    auto& peer = rig.peer;
    peer.setFile("C:\\a.txt", bytesOf(170, 4));

    test::RecordingScanSink sink;
    TRemoteScan scan(sink);
    {
        std::lock_guard exchange(TerminalExchangeLock());  // keeps the scan thread from writing
        peer.repeatNextReply(300ms);
        EXPECT_EQ(FileFromClientSize("C:\\a.txt"), 170);
        scan.TwainAcquireObsolet();
        ASSERT_TRUE(test::waitUntil([&] { return peer.repeatsSent() == peer.repeatsDue(); }));
    }
    ASSERT_TRUE(finished(scan));
    ASSERT_EQ(sink.documents.size(), 1u);
    EXPECT_EQ(sink.documents[0], std::make_pair(docs[0].name, docs[0].bytes));
    EXPECT_EQ(peer.scanRequests(), 1);
}

// Every way a threaded scan ends reports its end: "SCAN Closed" and the close event,
// the window hidden, the pack file removed, the channel of a broken wait not kept.
TEST(RemoteScan, EveryOutcomeEndsWithTheCloseEvent) {
    ScanRig rig(12);  // an older client: "CLIENT_SCAN_THREAD"
    ASSERT_TRUE(rig.answered);
    auto& peer = rig.peer;
    auto& sandbox = rig.sandbox;

    std::string hugeCount = test::TerminalPeer::packDocuments({{"a", ""}});
    hugeCount[0] = hugeCount[1] = hugeCount[2] = '\xff';
    hugeCount[3] = '\x7f';  // 2147483647 documents announced, one there
    std::string tooLong = test::TerminalPeer::packDocuments({{"a.jpg", "abcdef"}, {"b.jpg", "xyz"}});
    tooLong[4] = '\xff';  // first size 255 + 2^8·…: far beyond the data
    tooLong[7] = '\x7f';

    struct Case {
        const char* what;
        Scanner peerScanner;
        int cutAfterBlocks;
        bool cancel;
        std::string lastLineBeforeClosed;  // empty: "Start Scannen..." comes right before
        bool channelKept;
    };
    const std::vector<Case> cases = {
        {"nothing scanned", scanner([](Scanner& s) { s.announceNothing = true; }), 0, false, "", true},
        {"silent scanner", scanner([](Scanner& s) { s.silent = true; }), 0, false, "", false},
        {"sizes beyond the data", scanner([&](Scanner& s) { s.rawPack = tooLong; }), 0, false,
         "Scandatei fehlerhaft: Dokument 1 ist größer als die übrigen Daten", true},
        {"count beyond the data", scanner([&](Scanner& s) { s.rawPack = hugeCount; }), 0, false, "Scandatei fehlerhaft: Dokument 2 fehlt", true},
        {"fetch broken off", delivering({{"big.jpg", bytesOf(600000, 3)}}), 1, false,
         "Terminal Server Extention Library ist nicht installiert oder Verbindung konnte nicht hergestellt werden.",
         false},
        {"cancelled", scanner([](Scanner& s) { s.delay = 5s; }), 0, true, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer.setScanner(c.peerScanner);
        peer.setCutAfterBlocks(c.cutAfterBlocks);
        const int abandonedBefore = peer.scansAbandoned();
        test::RecordingScanSink sink;
        TRemoteScan scan(sink);
        scan.SetScanTimeOut(700ms);
        const auto start = Clock::now();
        scan.TwainAcquireObsolet();
        if (c.cancel) {
            std::this_thread::sleep_for(300ms);
            scan.CancelScan();
        }
        ASSERT_TRUE(finished(scan));
        EXPECT_LT(Clock::now() - start, 5s);
        EXPECT_TRUE(sink.documents.empty());
        EXPECT_EQ(sink.closed, 1);
        EXPECT_EQ(sink.ended, 1);
        std::vector<std::string> expected{"Start Scannen..."};
        if (!c.lastLineBeforeClosed.empty()) expected.push_back(c.lastLineBeforeClosed);
        expected.push_back("SCAN Closed");
        EXPECT_EQ(sink.log, expected);
        EXPECT_EQ(ChannelHolder().Holding(), c.channelKept);
        EXPECT_EQ(leftovers(sandbox.root()), 0);
        if (c.cancel || c.peerScanner.silent) {
            // The channel was closed, not kept: the peer sees the hang-up.
            test::waitUntil([&] { return peer.scansAbandoned() != abandonedBefore; });
            EXPECT_EQ(peer.scansAbandoned(), abandonedBefore + 1);
        }
    }
    EXPECT_EQ(peer.commands().front(), "VERSION");
    for (const auto& command : peer.commands()) EXPECT_NE(command, "TWAIN_ACQUIRE");

    // The next exchange gets its own reply, not a late one of a scan.
    peer.setFile("C:\\a.txt", "hello");
    std::string data;
    ASSERT_TRUE(ReadStreamFromClient(data, "C:\\a.txt", 2000, "LOAD_CLIENT_FILE"));
    EXPECT_EQ(data, "hello");
}

TEST(RemoteScan, ABlockingScanReturnsTheFileAndASilentScannerRaises) {
    const std::vector<Doc> docs = {{"a.jpg", bytesOf(70000, 4)}};
    ScanRig rig(15, delivering(docs));
    ASSERT_TRUE(rig.answered);
    auto& peer = rig.peer;

    test::RecordingScanSink sink;
    TRemoteScan scan(sink);
    // Room for a loaded machine while the peer answers; the silent scanner below gets a
    // short one.
    scan.SetScanTimeOut(20s);
    auto stream = scan.TwainAcquireNew();
    ASSERT_NE(dynamic_cast<TMemoryStream*>(stream.get()), nullptr);
    EXPECT_EQ(stream->Position(), 0);
    EXPECT_EQ(static_cast<TMemoryStream&>(*stream).Bytes(), test::TerminalPeer::packDocuments(docs));
    EXPECT_EQ(sink.actions, (std::vector<std::string>{"Warte auf Scandokument....", ""}));

    peer.setScanner(scanner([](Scanner& s) { s.announceNothing = true; }));
    EXPECT_EQ(scan.TwainAcquireNew()->Size(), 0);

    // A reply that names the file but no block count: the file is fetched all the same.
    peer.setScanner(scanner([&](Scanner& s) {
        s.documents = docs;
        s.noBlockCount = true;
    }));
    EXPECT_EQ(static_cast<TMemoryStream&>(*scan.TwainAcquireNew()).Bytes(), test::TerminalPeer::packDocuments(docs));

    // A result above 8388608 bytes goes to a temporary file, deleted with the stream.
    const std::vector<Doc> big = {{"big.tif", bytesOf(8400000, 5)}};
    peer.setScanner(delivering(big));
    std::string name;
    {
        auto file = scan.StreamFromRequest("TWAIN_ACQUIRE");
        auto* onDisk = dynamic_cast<TFileStream*>(file.get());
        ASSERT_NE(onDisk, nullptr);
        name = onDisk->FileName();
        EXPECT_EQ(name.substr(name.size() - 8), ".vexatmp");
        EXPECT_EQ(file->Position(), 0);
        std::string content(static_cast<std::size_t>(file->Size()), '\0');
        file->ReadBuffer(content.data(), file->Size());
        EXPECT_EQ(content, test::TerminalPeer::packDocuments(big));
    }
    EXPECT_FALSE(std::filesystem::exists(name));

    peer.setScanner(scanner([](Scanner& s) { s.silent = true; }));
    scan.SetScanTimeOut(700ms);
    const auto start = Clock::now();
    EXPECT_THROW(scan.TwainAcquireNew(), ETerminalNotInstalled);
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_FALSE(ChannelHolder().Holding());
    EXPECT_EQ(sink.actions.back(), "");
}

// A broken entry in the pack ends the delivery there: the whole documents before it
// reach the host, the log says what is wrong, and the scan still ends as every scan does.
TEST(RemoteScan, ABrokenPackDeliversTheWholeDocumentsBeforeTheBreak) {
    const Doc first{"Seite 1.jpg", bytesOf(300000, 6)};
    std::string pack = test::TerminalPeer::packDocuments({first});
    pack[0] = 2;            // two documents announced ...
    pack += "\x01\x00";     // ... and two stray bytes where the second's size belongs
    ScanRig rig(15, scanner([&](Scanner& s) { s.rawPack = pack; }));
    ASSERT_TRUE(rig.answered);

    test::RecordingScanSink sink;
    TRemoteScan scan(sink);
    ASSERT_TRUE(scanThreaded(scan));
    ASSERT_EQ(sink.documents.size(), 1u);
    EXPECT_EQ(sink.documents[0], std::make_pair(first.name, first.bytes));
    EXPECT_EQ(sink.log, (std::vector<std::string>{"Start Scannen...", "SCAN Seite 1.jpg erhalten 293 KiB",
                                                  "Scandatei fehlerhaft: Dokument 2 fehlt", "SCAN Closed"}));
    EXPECT_EQ(sink.closed, 1);
    EXPECT_EQ(sink.ended, 1);
    EXPECT_EQ(leftovers(rig.sandbox.root()), 0);
}

// The scan time-out bounds the client's silence: a scanner that takes longer but sends
// keep-alives meanwhile is waited for, in the threaded and in the blocking scan.
TEST(RemoteScan, KeepAlivesCarryAScanPastItsTimeOut) {
    const std::vector<Doc> docs = {{"a.jpg", bytesOf(5000, 7)}};
    ScanRig rig(15, scanner([&](Scanner& s) {
        s.documents = docs;
        s.delay = 4000ms;
        s.keepAlive = 200ms;
    }));
    ASSERT_TRUE(rig.answered);

    test::RecordingScanSink sink;
    TRemoteScan scan(sink);
    // Well past the time-out, with room for keep-alives that come late on a loaded machine.
    scan.SetScanTimeOut(1500ms);
    ASSERT_TRUE(scanThreaded(scan));
    ASSERT_EQ(sink.documents.size(), 1u);
    EXPECT_EQ(sink.documents[0].second, docs[0].bytes);

    auto stream = scan.TwainAcquireNew();
    EXPECT_EQ(static_cast<TMemoryStream&>(*stream).Bytes(), test::TerminalPeer::packDocuments(docs));
}

TEST(RemoteScan, CommandsFollowTheClientVersionAndTheScannerSetUp) {
    test::Sandbox sandbox;
    const std::string socket = (sandbox.root() / "peer.sock").string();
    test::TerminalPeer peer(socket);
    struct Case {
        std::int32_t client;
        std::int32_t setUp;
        const char* select;
        const char* scan;
    } cases[] = {{14, TwainVersionNew, "CLIENT_SCANSELECT", "CLIENT_SCAN_THREAD"},
                 {15, TwainVersionNew, "TWAIN_SELECT_SOURCE", "TWAIN_ACQUIRE"},
                 {15, TwainVersionOld, "CLIENT_SCANSELECT", "CLIENT_SCAN_THREAD"},
                 {15, 2, "CLIENT_SCANSELECT", "CLIENT_SCAN_THREAD"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client * 10 + c.setUp);
        test::PrepareScanPeer(peer, c.client);
        test::ScanSession session(socket);
        ASSERT_TRUE(CheckTerminalClient(false));
        TwainSetUp().SetVersion(c.setUp);
        test::RecordingScanSink sink;
        TRemoteScan scan(sink);
        ASSERT_TRUE(scan.TwainSelectSource());
        EXPECT_EQ(peer.commands().back(), c.select);
        EXPECT_EQ(ThreadedScanCommand(), c.scan);
    }
    TwainSetUp().SetVersion(TwainVersionNew);

    // Without the client's scanning module nothing goes out.
    test::PrepareScanPeer(peer, 15, false);
    test::ScanSession session(socket);
    ASSERT_TRUE(CheckTerminalClient(false));
    const auto sent = peer.commands().size();
    test::RecordingScanSink sink;
    TRemoteScan scan(sink);
    EXPECT_THROW(scan.TwainSelectSource(), ERemoteScanModulMissing);
    EXPECT_THROW(scan.TwainAcquireObsolet(), ERemoteScanModulMissing);
    EXPECT_EQ(peer.commands().size(), sent);
    EXPECT_EQ(sink.closed, 0);
}

}  // namespace
}  // namespace vexa
