/*
 * Runs file transfers in both directions between the client code and a TerminalPeer listening on a
 * socket in a temporary folder. The peer is loaded with files or texts first, then a ScanSession
 * on the same socket path lets the transfer functions reach it. Uploads are judged by the bytes
 * the peer collected, downloads by what lies on disk afterwards, including the leftovers of a
 * broken transfer. One test leaves the peer out to get a failed connection, another checks only
 * the choice of stream by size.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <thread>

#include "framework/streams/FileStream.h"
#include "framework/streams/Stream.h"
#include "platform/rdp/RemoteDesktop.h"
#include "terminalscan/RemoteSession.h"
#include "terminalscan/TerminalClient.h"
#include "tests/support/TempDir.h"
#include "tests/terminalscan/ScanTestSupport.h"
#include "tests/terminalscan/TerminalPeer.h"

namespace vexa {
namespace {

// Keeps the whole sequence of captions but just the latest progress pair. Both numbers start at
// -1, so a value of 0 or more shows that DoProgress was called.
struct Recorder : ITerminalProgress {
    std::vector<std::string> infos;
    std::int64_t last = -1, maximal = -1;
    void SetProgressInfo(bool on, const std::string& caption, const std::string& verb) override {
        infos.push_back(on ? caption + "/" + verb : "off");
    }
    void DoProgress(std::int64_t p, std::int64_t m) override {
        last = p;
        maximal = m;
    }
};

// uncompress needs the room for the result beforehand and gives the real length back in n. The
// buffer takes 4 MiB, enough for the 700000 bytes used here; a larger result or a damaged stream
// yields the text "<bad zlib>", which then fails the caller's comparison.
std::string inflate(const std::string& packed) {
    std::string out(4 << 20, '\0');
    uLongf n = out.size();
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(packed.data()),
                   packed.size()) != Z_OK)
        return "<bad zlib>";
    out.resize(n);
    return out;
}

TEST(TerminalUpload, PackedForNewClientsPlainForOldOnesAndForZipNames) {
    test::TempDir dir;
    const std::string socket = (dir / "peer.sock").string();
    test::TerminalPeer peer(socket);
    for (const char* name : {"CLIENT_STATION_ID", "CLIENT_COMPUTER_NAME", "CLIENT_USER_NAME"}) peer.setText(name, "x");
    std::string file(700000, '\0');
    // Runs of 100 equal bytes, so the data packs well and the packed upload can be expected to be
    // smaller than the file.
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>((i / 100) % 251);

    struct Case {
        std::int32_t version;
        std::string name;
        // What the peer should get: with version 12 the pdf goes packed but the zip name plain,
        // and with version 5 even a pdf goes plain.
        bool packed;
    } cases[] = {{12, "C:\\out\\a.pdf", true}, {12, "C:\\out\\b.zip", false}, {5, "C:\\out\\c.pdf", false}};
    for (const auto& c : cases) {
        // The version file has to be in place before the check runs. A new session per case keeps
        // the result for one version from being carried over to the next.
        peer.setFile("VEXATERM$VERSION", test::ScanClientVersionFile(c.version));
        test::ScanSession session(socket);
        ASSERT_TRUE(CheckTerminalClient(false));
        TMemoryStream source(file);
        Recorder progress;
        ASSERT_TRUE(WriteStreamToClient(source, c.name, 0, &progress)) << c.name;
        // No reply comes back: wait (bounded) until the peer has read the blocks.
        std::string got;
        // At most 1500 rounds of 20 ms, about 30 seconds. When nothing arrives, got stays empty
        // and the comparisons below fail instead of the test hanging.
        for (int i = 0; i < 1500 && got.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            got = peer.received(c.name);
        }
        if (c.packed) {
            // rfind from position 0 can match only at the very start, so this is a prefix test.
            // The marker is 16 characters long, and the zlib data begins right behind it. ASSERT
            // is needed here: on a shorter upload substr(16) would throw.
            ASSERT_EQ(got.rfind("WTS$TRANSFER$ZIP", 0), 0u);
            EXPECT_LT(got.size(), file.size());
            EXPECT_EQ(inflate(got.substr(16)), file);
        } else {
            EXPECT_EQ(got, file) << c.name;
        }
        EXPECT_EQ(progress.infos, (std::vector<std::string>{"Datei zum Client/geschrieben", "off"}));
        EXPECT_EQ(progress.last, progress.maximal);
    }
    TMemoryStream empty;
    EXPECT_FALSE(WriteStreamToClient(empty, "C:\\out\\e.txt"));
}

TEST(TerminalUpload, NoChannelIsAFailedTransferNotAnException) {
    test::TempDir dir;
    // Nobody listens on this path. The upload has to report that as false, unlike
    // ReadStreamFromClient and CopyFileFromClientToServer, which are expected to throw
    // ETerminalNotInstalled when the exchange breaks.
    test::ScanSession session((dir / "nobody.sock").string());
    TMemoryStream source(std::string("abc"));
    EXPECT_FALSE(WriteStreamToClient(source, "C:\\x.txt"));
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

TEST(TerminalExchangeEnd, ASilentPeerFailsWithinTheBoundAndTheNextExchangeGetsAFreshChannel) {
    test::TempDir dir;
    const std::string socket = (dir / "peer.sock").string();
    test::TerminalPeer peer(socket);
    peer.setFile("C:\\a.txt", "hello");
    test::ScanSession session(socket);
    std::string data;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(ReadStreamFromClient(data, "C:\\nothing", 200, "NO_SUCH_COMMAND"), ETerminalNotInstalled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_FALSE(ChannelHolder().Holding());  // the failed exchange's channel is not kept
    ASSERT_TRUE(ReadStreamFromClient(data, "C:\\a.txt", 2000, "LOAD_CLIENT_FILE"));
    EXPECT_EQ(data, "hello");
    // One connection for the failed exchange and one for the good one. A count of 1 would mean the
    // old channel was used again, where a late reply could be taken for the answer to the next
    // request.
    EXPECT_EQ(peer.connections(), 2);
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

// A file that cannot be opened gives an empty string, just like an empty file, so existence has to
// be checked separately where it matters.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Looks at the folder's direct entries only and throws when the folder does not exist. The match
// is made on the full path, so the folder's own path must not contain ".vexatmp".
int leftovers(const std::filesystem::path& dir) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().string().find(".vexatmp") != std::string::npos) ++n;
    return n;
}

TEST(TerminalDownload, StreamsBlocksIntoPlaceAndABrokenTransferKeepsTheOldFile) {
    test::TempDir dir;
    const std::string socket = (dir / "peer.sock").string();
    test::TerminalPeer peer(socket);
    std::string file(700000, '\0');
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>((i * 7) % 253);
    peer.setFile("C:\\scan\\doc.pdf", file);
    test::ScanSession session(socket);
    // Neither level exists yet; the copy has to create both before it can put the file there.
    const auto folder = dir / "new" / "folder";
    const auto target = folder / "doc.pdf";

    Recorder progress;
    ASSERT_TRUE(CopyFileFromClientToServer("C:\\scan\\doc.pdf", target.string(), &progress));
    EXPECT_EQ(slurp(target), file);
    EXPECT_EQ(peer.echoes(), 2);  // three blocks, an echo before each further one
    EXPECT_EQ(progress.infos, (std::vector<std::string>{"Datei vom Client/gelesen", "off"}));
    EXPECT_EQ(progress.last, 700000);
    EXPECT_EQ(leftovers(folder), 0);

    // The peer hangs up after the first block: the old file stays whole, no temp is left.
    peer.setCutAfterBlocks(1);
    // The new contents have the same length as the old but other bytes, so a target that was
    // partly or wholly overwritten differs from the first file.
    peer.setFile("C:\\scan\\doc.pdf", std::string(700000, 'n'));
    EXPECT_THROW(CopyFileFromClientToServer("C:\\scan\\doc.pdf", target.string()), ETerminalNotInstalled);
    EXPECT_EQ(slurp(target), file);
    EXPECT_EQ(leftovers(folder), 0);

    // A zero-size reply: the target is empty and the answer false.
    peer.setCutAfterBlocks(0);
    peer.setFile("C:\\missing.pdf", "");
    EXPECT_FALSE(CopyFileFromClientToServer("C:\\missing.pdf", (folder / "none.pdf").string()));
    EXPECT_TRUE(std::filesystem::exists(folder / "none.pdf"));
    EXPECT_EQ(std::filesystem::file_size(folder / "none.pdf"), 0u);
}

// A fetched file is made as a plain create under the process's umask would make it, not
// with the private mode of a temporary file.
TEST(TerminalDownload, AFetchedFileGetsTheModeOfAPlainCreate) {
    test::TempDir dir;
    const std::string socket = (dir / "peer.sock").string();
    test::TerminalPeer peer(socket);
    peer.setFile("C:\\scan\\doc.pdf", "pdf");
    test::ScanSession session(socket);
    for (const mode_t mask : {022, 027, 077}) {
        // The mask must be set before the copy, since it takes effect when a file is created.
        // Every mask has its own target name, so no file from an earlier pass is replaced.
        // Expected modes: 022 gives 0644, 027 gives 0640, 077 gives 0600.
        test::ScopedUmask scoped(mask);
        const auto target = dir / ("doc" + std::to_string(mask) + ".pdf");
        ASSERT_TRUE(CopyFileFromClientToServer("C:\\scan\\doc.pdf", target.string()));
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask) << std::oct << mask;
    }
}

// The limit is exact: 8388608 bytes (8 MiB) still give a stream that is no TFileStream, one byte
// more gives a file.
TEST(TerminalDownload, LargeResultsGoToATemporaryFile) {
    EXPECT_EQ(dynamic_cast<TFileStream*>(StreamForDownload(8388608).get()), nullptr);
    // Declared outside the block so the path is still known after the stream is destroyed, which
    // is what has to remove the file.
    std::string name;
    {
        auto big = StreamForDownload(8388609);
        auto* file = dynamic_cast<TFileStream*>(big.get());
        ASSERT_NE(file, nullptr);
        name = file->FileName();
        EXPECT_EQ(name.substr(name.size() - 8), ".vexatmp");
        EXPECT_TRUE(std::filesystem::exists(name));
    }
    EXPECT_FALSE(std::filesystem::exists(name));
}

}  // namespace
}  // namespace vexa
