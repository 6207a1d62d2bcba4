// Peers that declare long strings and then stall, against the running command server:
// the server's memory follows the bytes that arrived, not the counts declared.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "framework/net/ComSignature.h"
#include "tests/mailservice/command/CommandFixture.h"

using namespace vexa;
using namespace std::chrono_literals;

namespace {

class StalledPeers : public vexa::test::CommandServerFixture {};

// The inodes of this process's sockets. The server runs in this process; a busy machine
// has other processes' connections whose own port number happens to be the server's, and
// they must not count.
std::set<unsigned long> ownSocketInodes() {
    std::set<unsigned long> inodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        if (linkError || target.rfind("socket:[", 0) != 0) continue;
        inodes.insert(std::stoul(target.substr(8)));
    }
    return inodes;
}

// The established server-side sockets of a port (from /proc/net/tcp and tcp6) held by
// this process, and the most bytes any of them holds unread.
struct ServerSockets {
    int count = 0;
    unsigned long unread = 0;
};

ServerSockets serverSockets(std::uint16_t aPort) {
    ServerSockets result;
    const std::set<unsigned long> own = ownSocketInodes();
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto colon = local.rfind(':');
            if (colon == std::string::npos || state != "01") continue;
            if (std::stoul(local.substr(colon + 1), nullptr, 16) != aPort) continue;
            if (!own.count(inode)) continue;
            ++result.count;
            const auto rx = std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
            result.unread = std::max(result.unread, rx);
        }
    }
    return result;
}

// Waits (until aEnd) until the server holds aCount connections and has read all they sent.
bool serverReadEverything(std::uint16_t aPort, int aCount,
                          std::chrono::steady_clock::time_point aEnd = std::chrono::steady_clock::now() + 20s) {
    for (;;) {
        const ServerSockets now = serverSockets(aPort);
        if (now.count == aCount && now.unread == 0) return true;
        if (std::chrono::steady_clock::now() >= aEnd) return false;
        std::this_thread::sleep_for(5ms);
    }
}

}  // namespace

TEST_F(StalledPeers, DeclaredStringLengthsCostNoMemoryUntilTheBytesArrive) {
    constexpr int peers = 50;
    // The level before: the server up and one exchange served.
    EXPECT_TRUE(client()->CheckConnection());
    ASSERT_TRUE(serverReadEverything(port_, 0));

    // Each peer sends the signature and the count of a 16 MiB end-to-end text (read before
    // the signature is compared), then one byte of the text, then another, and stalls.
    const auto sig = TComSignature::Signature().toBytes();
    std::string head(reinterpret_cast<const char*>(sig.data()), sig.size());
    head += std::string("\x01\x00\x00\x00", 4);
    // The server closes a peer whose handshake has not come 5 s after its first byte (its
    // own bound). A loaded machine can spend that long setting up the peers; such a round
    // proves nothing either way and is taken again. A server that does not read what the
    // peers sent fails every round.
    constexpr auto kHandshakeBound = 5s;
    std::vector<std::unique_ptr<TTcpConnection>> stalled;
    long before = 0;
    bool measured = false;
    for (int round = 0; round < 5 && !measured; ++round) {
        stalled.clear();
        ASSERT_TRUE(serverReadEverything(port_, 0));
        before = vexa::test::residentKiB();
        const auto end = std::chrono::steady_clock::now() + kHandshakeBound;
        for (int i = 0; i < peers; ++i) {
            stalled.push_back(raw());
            const std::string first = head + "x";
            stalled.back()->WriteAll(first.data(), first.size());
        }
        if (!serverReadEverything(port_, peers, end)) continue;
        // The second byte reaches each server thread only after it has dealt with the count.
        for (auto& c : stalled) c->WriteAll("y", 1);
        measured = serverReadEverything(port_, peers, end);
    }
    ASSERT_TRUE(measured) << "in no round of five did the server hold and read the " << peers << " peers";

    // 50 server threads and their first reads. AddressSanitizer gives each thread stacks and
    // allocator caches of its own and keeps freed memory in quarantine, so its bound is wider;
    // either stays far below the 50 x 16 MiB the declared counts would take.
#ifdef __SANITIZE_ADDRESS__
    constexpr long kBoundKiB = 256 * 1024;
#else
    constexpr long kBoundKiB = 64 * 1024;
#endif
    const long added = vexa::test::residentKiB() - before;
    EXPECT_LT(added, kBoundKiB) << "KiB added by " << peers << " stalled peers";
    RecordProperty("AddedKiB", std::to_string(added));

    // The server still serves, and the stalled peers go when they close.
    EXPECT_TRUE(client()->CheckConnection());
    stalled.clear();
    EXPECT_TRUE(serverReadEverything(port_, 0));
}
