#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "framework/toolbox/Toolbox.h"
#include "platform/rdp/RemoteDesktop.h"
#include "terminalscan/RemoteSession.h"
#include "terminalscan/TerminalClient.h"
#include "tests/support/TempDir.h"
#include "tests/terminalscan/ScanTestSupport.h"
#include "tests/terminalscan/TerminalPeer.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

// Sets an environment variable for the life of the object (tests run single-threaded
// at that moment) and starts the remote-session module afresh.
class SessionEnvironment {
public:
    explicit SessionEnvironment(const std::optional<std::string>& socket,
                                const std::optional<std::string>& clientAddress = std::nullopt) {
        save(platform::rdp::kChannelSocketVariable, socket);
        save(platform::rdp::kClientAddressVariable, clientAddress);
        restart();
    }
    ~SessionEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        restart();
    }

private:
    void save(const char* name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    static void restart() {
        ChannelHolder().ReNew();
        InitializeIpRemote();
        ResetTerminalClient();
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

bool isDottedQuad(const std::string& s) {
    in_addr a{};
    return ::inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// A peer driven byte by byte: accepts one connection, takes the channel name and hands
// the socket to the test's script.
class RawPeer {
public:
    RawPeer(const std::string& socketPath, std::function<void(int)> script) {
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 2) != 0)
            throw std::runtime_error("raw peer cannot listen");
        thread_ = std::thread([this, script = std::move(script)] {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::string name;
            if (platform::rdp::readFrame(fd, name, 2000)) script(fd);
            ::close(fd);
        });
    }
    ~RawPeer() {
        ::shutdown(listenFd_, SHUT_RDWR);
        thread_.join();
        ::close(listenFd_);
    }

private:
    int listenFd_ = -1;
    std::thread thread_;
};

// A channel of the process's session opened to a raw peer that runs script.
struct RawChannel {
    explicit RawChannel(std::function<void(int)> script)
        : peer((dir / "raw.sock").string(), std::move(script)), env((dir / "raw.sock").string()) {}
    test::TempDir dir;
    RawPeer peer;
    SessionEnvironment env;
    std::unique_ptr<platform::rdp::VirtualChannel> channel = platform::rdp::VirtualChannel::Open("VEXA_T2");
};

void sendRaw(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

std::string header(std::uint32_t length) {
    std::string h(4, '\0');
    for (int i = 0; i < 4; ++i) h[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return h;
}

TEST(RemoteSession, OutsideASessionNothingTalksToTheChannel) {
    test::TempDir dir;
    const std::string socket = (dir / "peer.sock").string();
    test::TerminalPeer peer(socket);  // listening, but the process is not in a session
    SessionEnvironment env(std::nullopt);

    EXPECT_FALSE(RemoteSession());
    EXPECT_FALSE(RemoteConnectStateUnknown());
    EXPECT_FALSE(CheckTerminalClient(false));
    EXPECT_EQ(ClientState(), 0);
    EXPECT_FALSE(TToolbox::TerminalModeRunning());
    EXPECT_EQ(ClientVersion().Version(), 1);
    EXPECT_EQ(peer.connections(), 0);

    for (const auto& list : {LocalIPAddresses(), ClientIPAddresses()}) {
        ASSERT_FALSE(list.empty());
        for (const auto& ip : list) {
            EXPECT_TRUE(isDottedQuad(ip)) << ip;
            EXPECT_NE(ip.rfind("0.", 0), 0u) << ip;
        }
    }
    // Outside a session the client list holds every adapter address once, in order.
    std::vector<std::string> all = GetAllAdapterIPs();
    CleanIPAddressList(all);
    std::vector<std::string> unique;
    for (const auto& ip : all)
        if (std::find(unique.begin(), unique.end(), ip) == unique.end()) unique.push_back(ip);
    EXPECT_EQ(ClientIPAddresses(), unique);
    // The local list is the Ethernet / token-ring part of it.
    std::vector<std::string> ethernet = GetAdapterIPs({platform::rdp::kAdapterEthernet, platform::rdp::kAdapterTokenRing});
    CleanIPAddressList(ethernet);
    EXPECT_EQ(LocalIPAddresses(), ethernet);
}

TEST(RemoteSession, CleaningDropsZeroAddressesAndNeverLeavesTheListEmpty) {
    using V = std::vector<std::string>;
    struct Case {
        V in, out;
    } cases[] = {
        {{"0.0.0.0"}, {"127.0.0.1"}},
        {{}, {"127.0.0.1"}},
        {{"10.0.0.1", "0.0.0.0", "192.168.1.2", "0.1.2.3"}, {"10.0.0.1", "192.168.1.2"}},
        {{"100.64.0.1"}, {"100.64.0.1"}},  // only a leading "0." counts
    };
    for (auto c : cases) {
        CleanIPAddressList(c.in);
        EXPECT_EQ(c.in, c.out);
    }
}

TEST(RemoteSession, AdapterTypesFromSysfs) {
    test::TempDir sys;
    auto adapter = [&](const std::string& name, const std::string& type) {
        test::writeFile(sys / name / "type", type + "\n");
    };
    adapter("eth0", "1");
    adapter("wlan0", "1");
    std::filesystem::create_directories(sys / "wlan0" / "wireless");
    adapter("tr0", "800");
    adapter("ppp0", "512");
    adapter("tun0", "65534");
    const std::string root = sys.path().string();
    EXPECT_EQ(platform::rdp::adapterType(root, "eth0"), 6);
    EXPECT_EQ(platform::rdp::adapterType(root, "wlan0"), 71);
    EXPECT_EQ(platform::rdp::adapterType(root, "tr0"), 9);
    EXPECT_EQ(platform::rdp::adapterType(root, "ppp0"), 23);
    EXPECT_EQ(platform::rdp::adapterType(root, "tun0"), 1);
    EXPECT_EQ(platform::rdp::adapterType(root, "missing"), 1);
}

TEST(RemoteSession, InASessionTheHandshakeFillsTheClientDataOnce) {
    test::TempDir dir;
    const std::string socket = (dir / "peer.sock").string();
    test::TerminalPeer peer(socket);
    peer.setFile("VEXATERM$VERSION", test::ScanClientVersionFile(12, true));
    peer.setText("CLIENT_STATION_ID", "  RDP-Tcp#7 ");
    peer.setText("CLIENT_COMPUTER_NAME", "WS-M\xfcller");  // Windows-1252 on the wire
    peer.setText("CLIENT_USER_NAME", "anna");
    peer.setDummies(1);
    SessionEnvironment env(socket, std::string("192.0.2.15"));

    EXPECT_TRUE(RemoteSession());
    EXPECT_FALSE(RemoteConnectStateUnknown());
    EXPECT_EQ(ClientIPAddresses(), std::vector<std::string>{"192.0.2.15"});

    EXPECT_TRUE(TToolbox::TerminalModeRunning());
    EXPECT_EQ(ClientState(), 1);
    EXPECT_EQ(ClientVersion().Version(), 12);
    EXPECT_TRUE(ClientVersion().TwainInstalled());
    const auto info = ClientUserInfo();
    EXPECT_EQ(info.CLIENT_STATION_ID, "RDP-Tcp#7");
    EXPECT_EQ(info.CLIENT_COMPUTER_NAME, "WS-Müller");
    EXPECT_EQ(info.CLIENT_USER_NAME, "anna");
    const std::vector<std::string> expected{"VERSION", "LOAD_CLIENT_FILE VEXATERM$VERSION", "CLIENT_STATION_ID",
                                            "CLIENT_COMPUTER_NAME", "CLIENT_USER_NAME"};
    EXPECT_EQ(peer.commands(), expected);
    EXPECT_EQ(peer.connections(), 1);  // the released channel is reused

    // Later calls answer from the cache; a reset runs the handshake again.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(CheckTerminalClient(false));
    // At once: short of the 4 s of a pass that finds no channel, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3000ms);
    EXPECT_EQ(peer.commands().size(), expected.size());
    EXPECT_TRUE(CheckTerminalClient(true));
    EXPECT_EQ(peer.commands().size(), 2 * expected.size());
}

TEST(RemoteSession, AShortVersionFileStillCountsAsAnAnsweringClient) {
    test::TempDir dir;
    const std::string socket = (dir / "peer.sock").string();
    test::TerminalPeer peer(socket);
    peer.setFile("VEXATERM$VERSION", test::ScanClientVersionFile(12, true).substr(0, 100));
    peer.setText("CLIENT_USER_NAME", "anna");
    SessionEnvironment env(socket);

    EXPECT_EQ(ClientIPAddresses(), std::vector<std::string>{"127.0.0.1"});  // no client address
    EXPECT_TRUE(CheckTerminalClient(false));
    EXPECT_EQ(ClientVersion().Version(), 1);  // below 10: no name requests either
    EXPECT_EQ(ClientUserInfo().CLIENT_USER_NAME, "");
    EXPECT_EQ(peer.commands(), (std::vector<std::string>{"VERSION", "LOAD_CLIENT_FILE VEXATERM$VERSION"}));
}

// A version file far beyond its size is never held whole: the client is not taken as one.
TEST(RemoteSession, AnOversizedVersionFileIsRefused) {
    test::TempDir dir;
    const std::string socket = (dir / "peer.sock").string();
    test::TerminalPeer peer(socket);
    peer.setFile("VEXATERM$VERSION", test::ScanClientVersionFile(12, true) + std::string(1 << 20, 'x'));
    SessionEnvironment env(socket);

    EXPECT_FALSE(CheckTerminalClient(false));
    EXPECT_EQ(ClientVersion().Version(), 1);
}

TEST(RemoteSession, NoChannelEndsTheHandshakeAfterOnePass) {
    test::TempDir dir;
    SessionEnvironment env((dir / "nobody.sock").string());
    EXPECT_TRUE(RemoteSession());
    EXPECT_TRUE(RemoteConnectStateUnknown());  // no endpoint: the state cannot be read
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(CheckTerminalClient(false));
    const auto took = std::chrono::steady_clock::now() - start;
    // Four open attempts of 1000 ms of sleeps each and three pauses of 100 ms: one pass
    // (a second would take 4 s more).
    EXPECT_GE(took, 4000ms);
    EXPECT_LT(took, 8000ms);
    EXPECT_EQ(ClientState(), 0);
    EXPECT_FALSE(TToolbox::TerminalModeRunning());
}

TEST(TerminalExchange, AFileArrivesInBlocksWithEchoRecordsBetweenThem) {
    test::TempDir dir;
    const std::string socket = (dir / "peer.sock").string();
    test::TerminalPeer peer(socket);
    std::string big(600000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    peer.setFile("C:\\scan\\big.bin", big);
    peer.setFile("C:\\scan\\exact.bin", std::string(262144, 'x'));
    peer.setText("LOAD_CLIENT_FILE", "");  // a missing file: size 0
    peer.setDummies(2);
    SessionEnvironment env(socket);

    std::string data, name;
    ASSERT_TRUE(ReadStreamFromClient(data, "C:\\scan\\big.bin", 2000, "LOAD_CLIENT_FILE", &name));
    EXPECT_EQ(data, big);
    EXPECT_EQ(name, "C:\\scan\\big.bin");
    EXPECT_EQ(peer.echoes(), 2);  // 262144 + 262144 + 75712

    ASSERT_TRUE(ReadStreamFromClient(data, "C:\\scan\\exact.bin", 2000, "LOAD_CLIENT_FILE"));
    EXPECT_EQ(data.size(), 262144u);
    EXPECT_EQ(peer.echoes(), 2);  // one block: no echo

    std::string untouched = "keep";
    EXPECT_FALSE(ReadStreamFromClient(untouched, "C:\\missing", 2000, "LOAD_CLIENT_FILE", &name));
    EXPECT_EQ(untouched, "keep");
    EXPECT_EQ(name, "");
}

TEST(TerminalExchange, NoChannelRaisesNotInstalled) {
    test::TempDir dir;
    SessionEnvironment env((dir / "nobody.sock").string());
    std::string data;
    try {
        ReadStreamFromClient(data, "x", 100, "LOAD_CLIENT_FILE");
        FAIL();
    } catch (const ETerminalNotInstalled& e) {
        EXPECT_STREQ(e.what(),
                     "Terminal Server Extention Library ist nicht installiert oder Verbindung konnte nicht "
                     "hergestellt werden.");
    }
}

TEST(TerminalChannel, DamagedFramesBreakTheChannelInsteadOfYieldingBytes) {
    // The peer's script is told when the reader has given up, and the test waits for the
    // script to end, so what the peer sends "later" comes after the reader's wait however
    // the threads are scheduled (both waits bounded: a fault fails, never hangs).
    using Script = std::function<void(int, const std::shared_future<void>& readerGaveUp)>;
    struct Case {
        const char* what;
        Script peer;
    } cases[] = {
        {"a frame announced with 4 GiB",
         [](int fd, const std::shared_future<void>&) { sendRaw(fd, header(0xFFFFFFFFu) + "abc"); }},
        {"a frame cut off inside its body",
         [](int fd, const std::shared_future<void>& readerGaveUp) {
             sendRaw(fd, header(10) + "abc");
             readerGaveUp.wait_for(10s);
             // The rest, which must not make the channel whole again (the reader may have
             // hung up by then: the send may fail).
             const std::string rest = "defghij" + header(3) + "xyz";
             ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
         }},
        {"a peer that goes away", [](int, const std::shared_future<void>&) {}},
    };
    for (const auto& c : cases) {
        std::promise<void> gaveUp;
        std::promise<void> peerDone;
        const std::shared_future<void> readerGaveUp = gaveUp.get_future().share();
        const std::future<void> peerEnded = peerDone.get_future();
        RawChannel raw([&c, readerGaveUp, &peerDone](int fd) {
            c.peer(fd, readerGaveUp);
            peerDone.set_value();
        });
        auto& channel = raw.channel;
        ASSERT_TRUE(channel) << c.what;
        char buffer[64];
        std::uint32_t n = 0;
        // Long enough for the damage to arrive on a loaded machine.
        EXPECT_FALSE(channel->Read(2000, buffer, sizeof buffer, n)) << c.what;
        EXPECT_EQ(n, 0u);
        gaveUp.set_value();
        EXPECT_EQ(peerEnded.wait_for(10s), std::future_status::ready) << c.what;  // whatever the peer sends later
        EXPECT_TRUE(channel->Broken()) << c.what;
        EXPECT_FALSE(channel->Read(100, buffer, sizeof buffer, n)) << c.what;
        EXPECT_FALSE(channel->Write("x", 1, n)) << c.what;
    }
}

// A frame that has begun gets the read's time-out from its header's arrival: it is read
// whole when its header comes near the end of the wait, and a frame cut off in its body
// breaks the channel one time-out after its header, not later.
TEST(TerminalChannel, AFramesBodyIsBoundedFromItsHeadersArrival) {
    using Clock = std::chrono::steady_clock;
    // The peer's pauses leave two seconds either way for a loaded machine: the header
    // comes 2 s before the wait's end, the body 1.5 s before its own bound ends.
    constexpr std::uint32_t timeOut = 4000;
    struct Case {
        const char* what;
        std::function<void(int)> peer;
        bool whole;
    } cases[] = {
        {"header late in the wait, body after the wait's own end",
         [](int fd) {
             std::this_thread::sleep_for(2000ms);
             sendRaw(fd, header(6) + "abc");
             std::this_thread::sleep_for(2500ms);
             sendRaw(fd, "def");
             std::this_thread::sleep_for(300ms);
         },
         true},
        {"body cut off and the peer silent",
         [](int fd) {
             sendRaw(fd, header(10) + "abc");
             char c;
             ::recv(fd, &c, 1, 0);  // until the reader hangs up
         },
         false},
    };
    for (const auto& c : cases) {
        RawChannel raw(c.peer);
        auto& channel = raw.channel;
        ASSERT_TRUE(channel) << c.what;
        char buffer[16];
        std::uint32_t n = 0;
        const auto start = Clock::now();
        EXPECT_EQ(channel->Read(timeOut, buffer, sizeof buffer, n), c.whole) << c.what;
        const auto took = Clock::now() - start;
        if (c.whole) {
            EXPECT_EQ(std::string(buffer, n), "abcdef") << c.what;
        } else {
            EXPECT_TRUE(channel->Broken()) << c.what;
            // One time-out after the header (which came at once), where the read's start
            // plus a second time-out would be 8 s: anything short of that, however loaded
            // the machine.
            EXPECT_LT(took, 2 * std::chrono::milliseconds(timeOut) - 250ms) << c.what;
        }
        channel.reset();  // hangs up: the silent peer ends
    }
}

TEST(TerminalChannel, ACleanTimeOutKeepsTheChannelUsable) {
    // The frame comes once the reader's short wait is over, however late that is.
    std::promise<void> firstReadOver;
    const std::shared_future<void> over = firstReadOver.get_future().share();
    RawChannel raw([over](int fd) {
        over.wait_for(5s);
        sendRaw(fd, header(3) + "abc");
    });
    auto& channel = raw.channel;
    ASSERT_TRUE(channel);
    char buffer[8];
    std::uint32_t n = 0;
    EXPECT_FALSE(channel->Read(50, buffer, sizeof buffer, n));
    EXPECT_FALSE(channel->Broken());
    firstReadOver.set_value();
    ASSERT_TRUE(channel->Read(2000, buffer, sizeof buffer, n));
    EXPECT_EQ(std::string(buffer, n), "abc");
}

TEST(TerminalExchange, AClientThatGoesAwayOrOverstatesItsBlocksFailsAtOnce) {
    auto reply = [](std::int64_t size, std::int64_t blockCount) {
        TTerminalChannelRecord r;
        r.SetCommand("LOAD_CLIENT_FILE");
        r.SetSize(size);
        r.SetBlockSize(262144);
        r.SetBlockCount(blockCount);
        return std::string(reinterpret_cast<const char*>(r.bytes().data()), TTerminalChannelRecord::kSize);
    };
    struct Case {
        const char* what;
        std::function<void(int)> peer;
    } cases[] = {
        {"closes after the request", [](int fd) { std::string f; platform::rdp::readFrame(fd, f, 2000); }},
        {"announces fewer blocks than its size needs",
         [&reply](int fd) {
             std::string f;
             platform::rdp::readFrame(fd, f, 2000);
             platform::rdp::writeFrame(fd, reply(600000, 1));
             platform::rdp::writeFrame(fd, std::string(262144, 'x'));
             std::this_thread::sleep_for(300ms);
         }},
        {"announces endless blocks",
         [&reply](int fd) {
             std::string f;
             platform::rdp::readFrame(fd, f, 2000);
             platform::rdp::writeFrame(fd, reply(10, 1000000));
             std::this_thread::sleep_for(300ms);
         }},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const std::string socket = (dir / "raw.sock").string();
        RawPeer peer(socket, c.peer);
        SessionEnvironment env(socket);
        std::string data = "keep";
        const auto start = std::chrono::steady_clock::now();
        // Waiting for a reply or a block that cannot come would take 20 s or more; failing
        // at once takes a fraction of that even on a loaded machine.
        EXPECT_THROW(ReadStreamFromClient(data, "f", 20000, "LOAD_CLIENT_FILE"), ETerminalNotInstalled) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.what;
        EXPECT_EQ(data, "keep") << c.what;
        // The released broken channel is not handed out again: the next open connects anew.
        const TChannelHandle again = VirtualChannelOpen(kTerminalChannelName, 30000);
        ASSERT_TRUE(again) << c.what;
        EXPECT_FALSE(again->Broken()) << c.what;
    }
}

}  // namespace
}  // namespace vexa
