// The service program's command port against peers that send too much, too little or
// nothing: long texts are refused before anything is stored, idle and trickling peers
// hold no thread that a fresh client needs, the descriptor limit costs no spinning, and
// every refused connection reaches the event log.
#include <signal.h>
#include <sys/socket.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "framework/net/CommandServer.h"
#include "framework/net/ComSignature.h"
#include "framework/net/FrameIO.h"
#include "framework/net/TcpConnection.h"
#include "framework/net/TextBudget.h"
#include "mailservice/command/CommandNumbers.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/CommonSettingsInterface.h"
#include "mailservice/settings/ConnectionsList.h"
#include "tests/framework/net/NetTestSupport.h"
#include "tests/mailservice/oauth/SilentEndpoint.h"
#include "tests/mailservice/service/ServiceSandbox.h"
#include "tests/mailservice/workers/WorkerTestSupport.h"
#include "tests/support/Net.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The command server's handshake deadline and the time a peer may stay silent inside an
// exchange (the service keeps the server's defaults).
constexpr auto kPeerTimeout = 5s;

// A number of /proc/PID/status (VmRSS: KiB, Threads: count).
long procStatus(pid_t aPid, const std::string& aKey) {
    std::ifstream status("/proc/" + std::to_string(aPid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(aKey + ":", 0) == 0) return std::strtol(line.c_str() + aKey.size() + 1, nullptr, 10);
    return -1;
}

// User and system CPU time of the process in clock ticks.
long cpuTicks(pid_t aPid) {
    std::ifstream stat("/proc/" + std::to_string(aPid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) stime = std::stol(f);
    }
    return utime + stime;
}

struct Reply {
    std::int64_t code = 0;
    bool flag = false;
    std::string message;
    Clock::time_point at{};  // when the final reply came (finalReply)
};

std::unique_ptr<TTcpConnection> dial(std::uint16_t aPort) {
    auto c = TTcpConnection::Connect("127.0.0.1", aPort, 2s);
    c->SetReadTimeout(10s);
    return c;
}

// One exchange of a command with one string argument (none for 15100).
Reply exchange(TTcpConnection& aConnection, std::int64_t aCommand, const std::string* aArgument = nullptr) {
    TFrameIO io(aConnection);
    std::string echo;
    io.WriteSignature("e2e");
    if (io.ReadCode(echo) != rcOK) return {};
    io.WriteCode(aCommand, "e2e");
    if (io.ReadCode(echo) != rcOK) return {};
    if (aArgument) io.WriteString(*aArgument);
    Reply r;
    r.code = io.ReadCode(echo);
    if (r.code == rcResult)
        r.flag = io.ReadBoolean();
    else if (r.code == rcException)
        r.message = io.ReadString();
    if (r.code == rcResult && aCommand == cmdGetConnectionSettings) r.message = io.ReadString();
    return r;
}

// A fresh client's handshake and 15100, timed; why it was not served, if it was not.
Clock::duration checkConnectionTime(std::uint16_t aPort, bool& aServed, std::string* aWhyNot = nullptr) {
    const auto start = Clock::now();
    aServed = false;
    try {
        auto c = dial(aPort);
        aServed = exchange(*c, cmdCheckConnection).flag;
        if (!aServed && aWhyNot) *aWhyNot = "no reply of 15100";
    } catch (const std::exception& e) {
        if (aWhyNot) *aWhyNot = e.what();
    }
    return Clock::now() - start;
}

// A fresh client while peers press on the port: it is served, and, when it comes before
// aDeadline (the first moment at which a pressing peer's own time-out could free a
// thread), before that moment: a client that got a thread only because a slow peer was
// cut would come through just after it. No figure of a quiet machine: a loaded machine
// makes the client slow, but a sound server never makes it wait for the peers.
void expectServedBefore(std::uint16_t aPort, Clock::time_point aDeadline, const std::string& aWhat) {
    const auto start = Clock::now();
    bool served = false;
    std::string whyNot;
    const auto time = checkConnectionTime(aPort, served, &whyNot);
    EXPECT_TRUE(served) << aWhat << ": " << whyNot << " after "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(time).count() << " ms";
    if (start < aDeadline) {
        EXPECT_LT(start + time, aDeadline)
            << aWhat << ": " << std::chrono::duration_cast<std::chrono::milliseconds>(time).count()
            << " ms, the pressing peers' time-out ran out first";
    }
}

// What a fresh client takes on the quiet port now: the middle of three.
Clock::duration referenceClientTime(std::uint16_t aPort) {
    std::vector<Clock::duration> times;
    for (int i = 0; i < 3; ++i) {
        bool served = false;
        times.push_back(checkConnectionTime(aPort, served));
    }
    std::sort(times.begin(), times.end());
    return times[1];
}

// The refusal bursts as the command server tells them: refusals with less than its quiet
// time between them. Seen from the peers, whose replies come a scheduling delay after
// the server's refusal, so a pause of half the quiet time already counts as the end of a
// burst (more bursts, a looser bound, but a count of entries per refusal still exceeds it).
int refusalBursts(std::vector<Clock::time_point> aRefusals) {
    if (aRefusals.empty()) return 0;
    std::sort(aRefusals.begin(), aRefusals.end());
    int bursts = 1;
    for (std::size_t i = 1; i < aRefusals.size(); ++i)
        bursts += aRefusals[i] - aRefusals[i - 1] >= TCommandServer::RefusalQuietTime / 2;
    return bursts;
}

long long millis(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// A peer's exchange up to the acknowledgement of its command.
std::unique_ptr<TTcpConnection> acknowledged(std::uint16_t aPort, std::int64_t aCommand) {
    auto c = dial(aPort);
    TFrameIO io(*c);
    std::string echo;
    io.WriteSignature("");
    if (io.ReadCode(echo) != rcOK) return nullptr;
    io.WriteCode(aCommand, "");
    if (io.ReadCode(echo) != rcOK) return nullptr;
    return c;
}

// The reply that ends an exchange whose arguments are sent: code and, for reply 7, its
// message; code 0 when the connection closed without one.
Reply finalReply(TTcpConnection& aConnection, Clock::duration aLimit) {
    aConnection.SetReadTimeout(std::chrono::duration_cast<std::chrono::milliseconds>(aLimit));
    Reply r;
    try {
        TFrameIO io(aConnection);
        std::string echo;
        r.code = io.ReadCode(echo);
        if (r.code == rcException) r.message = io.ReadString();
    } catch (const std::exception& e) {
        r.code = 0;
        r.message = e.what();
    }
    r.at = Clock::now();
    return r;
}

// Whether the reply (or the close) of the service aService comes. No fixed time-out tells a
// slow reply from a lost one: what the server does with a peer's text (reading, repairing
// and looking up 16 MiB) is no wait for the peer, no bound of the server ends it, and on a
// loaded machine it takes minutes. A reply that is lost leaves the service idle, though:
// the wait gives up once the service has used next to no CPU time for a whole slice.
bool replyComesWhileTheServiceWorks(TTcpConnection& aConnection, pid_t aService) {
    constexpr auto slice = 10s;
    // 100 ms: an idle service (a poll loop waking once a second) uses a few ticks in a
    // slice, one that works on a text gets more even with ten runnable threads a core.
    const long busy = ::sysconf(_SC_CLK_TCK) / 10;
    for (;;) {
        const long before = cpuTicks(aService);
        if (aConnection.Readable(slice)) return true;
        if (cpuTicks(aService) - before < busy) return false;
    }
}

// Peers that each send a 16 MiB database text of bytes that are no UTF-8 (each becomes
// three when repaired) to 15115 of the service aService, all at once; aMeanwhile runs once
// every one is sending. Their final replies.
std::vector<Reply> sendBadTexts(std::uint16_t aPort, pid_t aService, int aPeers,
                                const std::function<void()>& aMeanwhile) {
    const std::uint32_t size = TFrameIO::MaxStringBytes;
    std::string frame = {static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                         static_cast<char>(size)};
    frame += std::string(size, '\xFF');
    std::vector<Reply> replies(static_cast<std::size_t>(aPeers));
    std::vector<std::thread> threads;
    std::atomic<int> sending{0};
    for (int i = 0; i < aPeers; ++i)
        threads.emplace_back([&, i] {
            auto c = acknowledged(aPort, cmdGetCurrentState);
            if (!c) {
                ++sending;
                replies[static_cast<std::size_t>(i)].message = "no acknowledgement";
                return;
            }
            c->SetWriteTimeout(60s);
            std::thread writer([&] {
                ++sending;
                try {
                    c->WriteAll(frame.data(), frame.size());
                } catch (const std::exception&) {
                    // refused: the reply has come or comes
                }
            });
            Reply& reply = replies[static_cast<std::size_t>(i)];
            if (replyComesWhileTheServiceWorks(*c, aService))
                reply = finalReply(*c, 60s);
            else
                reply.message = "no reply, and the service idle";
            c->Abort();
            writer.join();
        });
    test::waitUntil([&] { return sending.load() == aPeers; }, 30s);
    aMeanwhile();
    for (auto& t : threads) t.join();
    return replies;
}

class CommandPortPeers : public ::testing::Test {
protected:
    void StartService(std::vector<std::string> aPrefix = {}, std::int32_t aMainThreadIntervalMSec = 15000) {
        {
            auto settings = MailService_Common_Settings(false);
            settings->SetRemoteServicePort(port_);
            settings->SetMainThreadIntervalMSec(aMainThreadIntervalMSec);
            settings->Save();
        }
        aPrefix.push_back(test::ServiceSandbox::Program());
        service_ = std::make_unique<test::ChildProcess>(aPrefix, (box_.root() / "output.log").string());
        ASSERT_TRUE(box_.WaitLogged("VEXA_MailService start", 20s)) << box_.Output();
        ASSERT_TRUE(test::waitForPort(port_, 20s)) << box_.Output();
    }
    void TearDown() override {
        if (!service_) return;
        const auto stopAt = Clock::now();
        ::kill(service_->pid(), SIGTERM);
        EXPECT_EQ(service_->wait(30s), 0) << box_.Output();
        // Prompt, with room for a loaded machine: under the 20 s after which a thread that
        // does not end is named.
        EXPECT_LT(Clock::now() - stopAt, 15s);
    }
    long Threads() const { return procStatus(service_->pid(), "Threads"); }
    // Stops the service (SIGTERM) while its peers go on, then ends the peers (aStop, then
    // their threads): the program ends by its exit within aBound, naming no thread that
    // did not end.
    void StopsPromptly(std::atomic<bool>& aStop, std::vector<std::thread>& aPeers, Clock::duration aBound) {
        const auto stopAt = Clock::now();
        ::kill(service_->pid(), SIGTERM);
        const test::ExitStatus exit = service_->wait(60s);
        const auto took = Clock::now() - stopAt;
        aStop = true;
        for (auto& t : aPeers) t.join();
        RecordProperty("StopMs", std::to_string(millis(took)));
        EXPECT_EQ(exit, 0) << box_.Output();
        EXPECT_LT(took, aBound) << millis(took) << " ms";
        for (const auto& e : box_.Entries())
            EXPECT_EQ(e.message.find("did not end within"), std::string::npos) << e.message;
    }

    test::ServiceSandbox box_;
    const std::uint16_t port_ = test::freePort();
    std::unique_ptr<test::ChildProcess> service_;
};

TEST_F(CommandPortPeers, LongTextsAreRefusedBeforeAnythingIsStoredAndLookUpsFindNothing) {
    StartService();
    const std::string name = "/var/lib/vexa/" + std::string(5000 - 14, 'n');
    const int before = MailService_Common_Settings(true)->GetConnections().Count();
    auto c = dial(port_);
    const Reply registering = exchange(*c, cmdNewMailsAvailableForSent, &name);
    EXPECT_EQ(registering.code, rcException);
    EXPECT_NE(registering.message.find("database name"), std::string::npos) << registering.message;
    EXPECT_EQ(MailService_Common_Settings(true)->GetConnections().Count(), before);
    c = dial(port_);
    const Reply lookUp = exchange(*c, cmdGetConnectionSettings, &name);
    EXPECT_EQ(lookUp.code, rcResult);
    EXPECT_FALSE(lookUp.flag);
    EXPECT_EQ(lookUp.message, "");
    // A text at the bound is still a database name.
    const std::string longest = "/var/lib/vexa/" + std::string(4096 - 14, 'n');
    c = dial(port_);
    EXPECT_EQ(exchange(*c, cmdNewMailsAvailableForSent, &longest).code, rcResult);
    EXPECT_EQ(MailService_Common_Settings(true)->GetConnections().Count(), before + 1);
}

TEST_F(CommandPortPeers, SixtyConnectionsWithNamesNearTheBoundAddLittleMemory) {
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer's allocator keeps freed memory in quarantine and has arenas of its
    // own: the service's growth says nothing about the program's allocator there.
    GTEST_SKIP() << "memory growth is measured without AddressSanitizer";
#endif
    StartService({}, 200);
    bool served = false;
    checkConnectionTime(port_, served);
    ASSERT_TRUE(served);
    std::this_thread::sleep_for(1s);
    const long before = procStatus(service_->pid(), "VmRSS");
    for (int i = 0; i < 60; ++i) {
        std::string name = "/var/lib/vexa/missing" + std::to_string(i) + "/";
        name += std::string(4090 - name.size(), 'd');
        auto c = dial(port_);
        ASSERT_EQ(exchange(*c, cmdNewMailsAvailableForSent, &name).code, rcResult) << i;
    }
    // Every connection's two workers run and read the settings (again and again).
    const auto workersRun = [&] {
        auto settings = MailService_Common_Settings(true);
        int running = 0;
        for (int i = 0; i < settings->GetConnections().Count(); ++i)
            running += (settings->GetConnections().Items(i)->GetState() &
                        (ConnectionStateSendWorker | ConnectionStateReceiveWorker)) != 0;
        return running >= 60;
    };
    EXPECT_TRUE(test::waitUntil(workersRun, 60s)) << box_.eventLog();
    std::this_thread::sleep_for(5s);
    const long added = procStatus(service_->pid(), "VmRSS") - before;
    RecordProperty("AddedKiB", std::to_string(added));
    EXPECT_LT(added, 100 * 1024) << "KiB added by 60 connections";
}

TEST_F(CommandPortPeers, IdleAndTricklingPeersLeaveAFreshClientServed) {
    StartService();
    bool served = false;
    checkConnectionTime(port_, served);
    ASSERT_TRUE(served);
    const long threadsBefore = Threads();
    // A connection kept for two exchanges 5 s apart.
    auto kept = dial(port_);
    ASSERT_TRUE(exchange(*kept, cmdCheckConnection).flag);
    const auto keptAt = Clock::now();

    // Were idle connections given threads, the first would hold its thread until its
    // handshake deadline.
    std::vector<std::unique_ptr<TTcpConnection>> idle;
    const auto idleFrom = Clock::now();
    for (int i = 0; i < 300; ++i) idle.push_back(dial(port_));
    expectServedBefore(port_, idleFrom + kPeerTimeout, "beside idle peers");
    EXPECT_LT(Threads(), threadsBefore + 16) << "idle connections hold no thread";
    idle.clear();

    // Peers that send one byte every 2 s, each a handshake that never ends; their bytes
    // spread over the first second of each 2 s. The handshake deadline of the first
    // runs out 5 s after its first byte: a fresh client that comes before must not wait
    // for it (the server makes room by closing the peer that waited longest).
    std::vector<std::unique_ptr<TTcpConnection>> trickling;
    for (int i = 0; i < 300; ++i) trickling.push_back(dial(port_));
    const auto sig = TComSignature::Signature().toBytes();
    long mostThreads = 0;
    const auto firstByte = Clock::now();
    for (int round = 0; round < 4; ++round) {
        const auto roundStart = Clock::now();
        for (std::size_t i = 0; i < trickling.size(); ++i) {
            try {
                trickling[i]->WriteAll(&sig[static_cast<std::size_t>(round)], 1);
            } catch (const std::exception&) {
                // closed by the server at the handshake deadline (or to make room)
            }
            std::this_thread::sleep_until(roundStart + std::chrono::milliseconds(3 * (i + 1)));
        }
        expectServedBefore(port_, firstByte + kPeerTimeout, "round " + std::to_string(round));
        mostThreads = std::max(mostThreads, Threads());
        std::this_thread::sleep_until(roundStart + 2s);
    }
    EXPECT_LE(mostThreads, threadsBefore + 256 + 8);
    std::this_thread::sleep_until(keptAt + 5s);
    EXPECT_TRUE(exchange(*kept, cmdCheckConnection).flag) << "the kept connection's second exchange";
}

TEST_F(CommandPortPeers, PeersStalledInsideAnArgumentAreCutAfterFiveSilentSecondsAndKeepNoClientOut) {
    StartService();
    // Every connection thread taken: each peer has sent 10 bytes of a 1,000-byte argument
    // after its acknowledgement, then nothing.
    constexpr int peers = 256;
    std::vector<std::unique_ptr<TTcpConnection>> stalled;
    std::vector<Clock::time_point> lastByte;
    for (int i = 0; i < peers; ++i) {
        stalled.push_back(acknowledged(port_, cmdGetConnectionSettings));
        ASSERT_TRUE(stalled.back()) << i;
        stalled.back()->WriteAll("\x00\x00\x03\xE8" "0123456789", 14);
        lastByte.push_back(Clock::now());
    }
    // Before each fresh client every peer sends one byte more, so that none of them
    // falls silent for 5 s before the client is through: it must not wait for one to.
    // (A peer already cut, on a machine so loaded that the others took 5 s to come, takes
    // the byte unread: the silence below is counted from its earlier last byte.)
    const auto byteMore = [&] {
        const auto from = Clock::now();
        for (int i = 0; i < peers; ++i) {
            try {
                stalled[static_cast<std::size_t>(i)]->WriteAll("a", 1);
            } catch (const std::exception&) {
                // closed to make room for a fresh client
            }
        }
        return from;
    };
    for (int i = 0; i < 3; ++i) {
        const auto from = byteMore();
        expectServedBefore(port_, from + kPeerTimeout, "fresh client " + std::to_string(i));
    }
    // Each is answered "Read timed out." once it has been silent 5 s, but for the few that
    // made room for the fresh clients.
    int timedOut = 0;
    Clock::duration soonest = 1h;
    for (int i = 0; i < peers; ++i) {
        const Reply r = finalReply(*stalled[static_cast<std::size_t>(i)], 20s);
        if (r.code == 0) continue;
        EXPECT_EQ(r.code, rcException) << i;
        EXPECT_EQ(r.message, "Read timed out.") << i;
        timedOut += r.code == rcException;
        soonest = std::min(soonest, Clock::now() - lastByte[static_cast<std::size_t>(i)]);
    }
    EXPECT_GE(timedOut, peers - 3);
    EXPECT_GE(soonest, 4500ms) << "not cut before 5 silent seconds";
    stalled.clear();

    // A peer that sends a large argument slowly but steadily (a piece every 400 ms, 8 s in
    // all) is served.
    auto steady = acknowledged(port_, cmdGetConnectionSettings);
    ASSERT_TRUE(steady);
    const std::uint32_t size = 2 * 1024 * 1024;
    std::string frame = {static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                         static_cast<char>(size)};
    frame += std::string(size, 'g');
    const std::size_t piece = frame.size() / 20 + 1;
    for (std::size_t at = 0; at < frame.size(); at += piece) {
        steady->WriteAll(frame.data() + at, std::min(piece, frame.size() - at));
        std::this_thread::sleep_for(400ms);
    }
    const Reply r = finalReply(*steady, 20s);
    EXPECT_EQ(r.code, rcResult) << r.message;
}

TEST_F(CommandPortPeers, ArgumentsOfInvalidUtf8ShareOneBoundedBudget) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "memory growth is measured without AddressSanitizer";
#endif
    StartService();
    const auto referenceBefore = referenceClientTime(port_);
    const long before = procStatus(service_->pid(), "VmRSS");
    bool served = false;
    Clock::duration time{};
    constexpr int peers = 50;
    const auto replies = sendBadTexts(port_, service_->pid(), peers, [&] { time = checkConnectionTime(port_, served); });
    EXPECT_TRUE(served) << "a fresh client meanwhile";
    // Against fresh clients right before and right after the peers (the same load): a
    // client that waited behind the texts would come through at a peer's deadline.
    const auto reference = std::max(referenceBefore, referenceClientTime(port_));
    const auto bound = std::clamp<Clock::duration>(25 * reference, 1s, kPeerTimeout);
    EXPECT_LT(time, bound) << millis(time) << " ms, the reference " << millis(reference) << " ms";

    const long grown = procStatus(service_->pid(), "VmHWM") - before;
    RecordProperty("PeakGrowthKiB", std::to_string(grown));
    EXPECT_LT(grown, 1024 * 1024) << "KiB at the peak";
    // Each peer is answered: its state, or reply 7 when its text did not fit.
    const std::string refusal = ETextBudgetExceeded().what();
    std::vector<Clock::time_point> refusals;
    for (int i = 0; i < peers; ++i) {
        const Reply& r = replies[static_cast<std::size_t>(i)];
        EXPECT_TRUE(r.code == rcResult || (r.code == rcException && r.message == refusal))
            << i << ": " << r.code << " " << r.message;
        if (r.code == rcException) refusals.push_back(r.at);
    }
    const int refused = static_cast<int>(refusals.size());
    RecordProperty("Refused", std::to_string(refused));
    // Told at the first refusal and once more at the end of each burst, once every
    // refusal has reached an entry.
    if (refused > 0) {
        const std::string key = "since the last entry: ";
        int entries = 0;
        const auto allLogged = [&] {
            int total = 0;
            entries = 0;
            for (const auto& e : box_.Entries()) {
                const auto at = e.message.find(key);
                if (e.message.find("texts from clients") == std::string::npos || at == std::string::npos) continue;
                ++entries;
                total += static_cast<int>(std::strtol(e.message.c_str() + at + key.size(), nullptr, 10));
            }
            return total >= refused;
        };
        EXPECT_TRUE(test::waitUntil(allLogged, 30s)) << box_.eventLog();
        const int bursts = refusalBursts(refusals);
        RecordProperty("Bursts", std::to_string(bursts));
        EXPECT_LE(entries, bursts + 1) << refused << " refusals in " << bursts << " bursts\n" << box_.eventLog();
    }
}

namespace {

// A valid connection document (as 15112 gives it) whose root start tag carries empty
// attributes up to aSize bytes.
std::string documentOfAttributes(std::size_t aSize) {
    const IConnectionItemPtr item = TConnectionsList::NewItem();
    item->SetDatabaseFileName("/data/attributes.fdb");
    std::string doc = item->GetXML();
    const std::string root = "<vmss:connection";
    const std::string attribute = " a=\"\"";
    std::string attributes;
    attributes.reserve(aSize);
    while (doc.size() + attributes.size() + attribute.size() <= aSize) attributes += attribute;
    doc.insert(doc.find(root) + root.size(), attributes);
    return doc;
}

// Makes the process's peak resident set (VmHWM) start again from what it holds now;
// false where the system does not let this process do it.
bool resetPeak(pid_t aPid) {
    std::ofstream clear("/proc/" + std::to_string(aPid) + "/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

}  // namespace

// Peers that send a connection document of millions of attributes to 15111, all at once:
// each is refused with reply 7 before a record is built for them, the service's peak grows
// by less than twice the text budget above what the texts themselves take, and 10 s later
// it holds no more than the budget above what it held idle.
TEST_F(CommandPortPeers, DocumentsOfMillionsOfAttributesAtOnceAreRefusedAndTheirMemoryGoesBack) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "memory growth is measured without AddressSanitizer";
#endif
    StartService();
    constexpr int peers = 16;
    // Sixteen such texts fit the budget together.
    const std::string doc = documentOfAttributes(TFrameIO::MaxStringBytes - 24);
    const std::uint32_t size = static_cast<std::uint32_t>(doc.size());
    const std::string frame = std::string{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                                          static_cast<char>(size >> 8), static_cast<char>(size)} +
                              doc;
    bool served = false;
    checkConnectionTime(port_, served);
    ASSERT_TRUE(served);
    const pid_t pid = service_->pid();
    const long idle = procStatus(pid, "VmRSS");
    if (!resetPeak(pid)) {
        ASSERT_LE(procStatus(pid, "VmHWM") - idle, 64 * 1024) << "KiB at the peak before";
    }

    std::vector<Reply> replies(static_cast<std::size_t>(peers));
    std::vector<Clock::duration> took(static_cast<std::size_t>(peers));
    std::vector<std::thread> threads;
    for (int i = 0; i < peers; ++i)
        threads.emplace_back([&, i] {
            Reply& reply = replies[static_cast<std::size_t>(i)];
            auto c = acknowledged(port_, cmdCheckConnectionSettings);
            if (!c) {
                reply.message = "no acknowledgement";
                return;
            }
            c->SetWriteTimeout(60s);
            try {
                c->WriteAll(frame.data(), frame.size());
            } catch (const std::exception& e) {
                reply.message = e.what();
            }
            const auto sent = Clock::now();
            reply = finalReply(*c, 60s);
            took[static_cast<std::size_t>(i)] = reply.at - sent;
        });
    for (auto& t : threads) t.join();
    const std::string budget = ETextBudgetExceeded().what();
    int counted = 0;
    for (int i = 0; i < peers; ++i) {
        const Reply& r = replies[static_cast<std::size_t>(i)];
        const bool units = r.message.find("markup units") != std::string::npos;
        counted += units;
        EXPECT_TRUE(r.code == rcException && (units || r.message == budget)) << i << ": " << r.code << " " << r.message;
        // At once: not after a parse of millions of attributes.
        EXPECT_LT(took[static_cast<std::size_t>(i)], 20s) << i;
    }
    EXPECT_GT(counted, 0) << "none got as far as the document";

    const long texts = static_cast<long>(peers * doc.size() / 1024);
    const long budgetKiB = static_cast<long>(TCommandServer::TextBudgetBytes / 1024);
    const long peak = procStatus(pid, "VmHWM") - idle;
    RecordProperty("PeakGrowthKiB", std::to_string(peak));
    EXPECT_LT(peak, texts + 2 * budgetKiB) << "KiB at the peak, the texts " << texts << " KiB";
    std::this_thread::sleep_for(10s);
    const long held = procStatus(pid, "VmRSS") - idle;
    RecordProperty("HeldAfterKiB", std::to_string(held));
    EXPECT_LE(held, budgetKiB) << "KiB held 10 s later";
}

namespace {

// A connection document of 16 MiB as a string frame, nearly all of it the connection's
// name: each takes its reader a good part of a second.
std::string longNameFrame() {
    const IConnectionItemPtr item = TConnectionsList::NewItem();
    item->SetConnectionName("N");
    std::string doc = item->GetXML();
    doc.insert(doc.find(">N<") + 1, std::string(TFrameIO::MaxStringBytes - 24 - doc.size(), 'n'));
    const std::uint32_t size = static_cast<std::uint32_t>(doc.size());
    return std::string{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                       static_cast<char>(size)} +
           doc;
}

// CPU ticks the service aService uses from now until it has been idle for a slice.
long ticksUntilIdle(pid_t aService) {
    const long start = cpuTicks(aService);
    const long idle = ::sysconf(_SC_CLK_TCK) / 20;  // 50 ms in a slice of 500 ms
    const auto end = Clock::now() + 120s;
    for (long before = start; Clock::now() < end;) {
        std::this_thread::sleep_for(500ms);
        const long now = cpuTicks(aService);
        if (now - before < idle) break;
        before = now;
    }
    return cpuTicks(aService) - start;
}

}  // namespace

// Peers that send a large connection document to 15111 and then reset their connections
// while most of the documents wait for their turn: the waiting commands give up without
// reading them. Counted in the service's CPU time, which a loaded machine does not stretch:
// after the resets it reads a document or two (the one being read, one taking its turn at
// that moment), not the eight or nine waiting.
TEST_F(CommandPortPeers, DocumentsOfPeersThatResetAreNotReadWhileTheyWaitForTheirTurn) {
    StartService();
    const std::string frame = longNameFrame();
    const pid_t pid = service_->pid();
    // What one document costs the service, read alone and answered.
    long one = 0;
    for (int i = 0; i < 2; ++i) {
        auto c = acknowledged(port_, cmdCheckConnectionSettings);
        ASSERT_TRUE(c);
        const long before = cpuTicks(pid);
        c->SetWriteTimeout(60s);
        c->WriteAll(frame.data(), frame.size());
        EXPECT_EQ(finalReply(*c, 120s).code, rcException);
        // Closed once its text has gone back to the budget.
        EXPECT_TRUE(test::peerClosed(*c, 10s));
        one = std::max(one, cpuTicks(pid) - before);
    }
    // As many as the text budget takes with room to spare (a text being received or
    // repaired takes up to twice its size for a moment): a peer refused for want of it has
    // no document waiting.
    constexpr int peers = 10;
    std::vector<std::unique_ptr<TTcpConnection>> sent(peers);
    std::vector<std::string> failures(peers);
    std::vector<std::thread> threads;
    for (int i = 0; i < peers; ++i)
        threads.emplace_back([&, i] {
            try {
                auto c = acknowledged(port_, cmdCheckConnectionSettings);
                if (!c) return;
                c->SetWriteTimeout(60s);
                c->WriteAll(frame.data(), frame.size());
                sent[static_cast<std::size_t>(i)] = std::move(c);
            } catch (const std::exception& e) {
                failures[static_cast<std::size_t>(i)] = e.what();
            }
        });
    for (auto& t : threads) t.join();
    // The last bytes of each are read at once; most then wait for their turn.
    std::this_thread::sleep_for(200ms);
    for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_TRUE(sent[i]) << i << ": " << failures[i] << "\n" << box_.eventLog();
    for (auto& c : sent) {
        const linger reset{1, 0};
        ::setsockopt(c->NativeHandle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        c.reset();
    }
    const long after = ticksUntilIdle(pid);
    RecordProperty("OneDocumentTicks", std::to_string(one));
    RecordProperty("TicksAfterTheResets", std::to_string(after));
    EXPECT_LT(after, 2 * one + ::sysconf(_SC_CLK_TCK) / 4)
        << after << " ticks after the resets, one document " << one << " ticks";
    // The service serves on.
    bool served = false;
    checkConnectionTime(port_, served);
    EXPECT_TRUE(served);
}

// The sanitizers' allowance for the stop bounds below, as for every bound of a sanitized
// test.
#ifdef __SANITIZE_ADDRESS__
constexpr int kSlower = 5;
#else
constexpr int kSlower = 1;
#endif

// Peers that send a large connection document to 15111 again and again, so that most of
// their commands wait for the one-at-a-time reading of large documents, when the service
// is stopped: the waiting commands give up with their closed connections, and the program
// ends within a few seconds, naming no thread that did not end.
TEST_F(CommandPortPeers, AStopEndsPromptlyWhateverLargeDocumentsWaitForTheirTurn) {
    StartService();
    constexpr int peers = 16;
    const std::string frame = longNameFrame();
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < peers; ++i)
        threads.emplace_back([&] {
            const auto end = Clock::now() + 60s;
            while (!stop.load() && Clock::now() < end) {
                try {
                    auto c = acknowledged(port_, cmdCheckConnectionSettings);
                    if (!c) continue;
                    c->SetWriteTimeout(60s);
                    c->WriteAll(frame.data(), frame.size());
                    ++sent;
                    finalReply(*c, 60s);
                } catch (const std::exception&) {
                    // the service has stopped (or refused this text): the next round, or the end
                }
            }
        });
    // Every peer's document is in, and more come while the first are read.
    EXPECT_TRUE(test::waitUntil([&] { return sent.load() >= peers; }, 60s)) << sent.load();
    std::this_thread::sleep_for(2s);
    StopsPromptly(stop, threads, kSlower * 5s);
    RecordProperty("Sent", std::to_string(sent.load()));
    service_.reset();
}

namespace {

// A peer's command for an account of a database, its arguments sent.
std::unique_ptr<TTcpConnection> accountCommand(std::uint16_t aPort, std::int64_t aCommand,
                                               const std::string& aDatabase, std::int64_t aAccount) {
    auto c = acknowledged(aPort, aCommand);
    if (!c) return nullptr;
    TFrameIO io(*c);
    io.WriteString(aDatabase);
    io.WriteInt64(aAccount);
    io.Flush();
    return c;
}

}  // namespace

// Peers whose inbox and outbox tests wait for a mail server that accepts and never says a
// word (the connection time-out a minute), beside peers looping 15107: a peer's reset ends
// its command's wait, and a stop ends the program within a few seconds, naming no thread
// that did not end.
TEST_F(CommandPortPeers, AStopEndsPromptlyWhateverCommandsWaitForAMailServer) {
    test::SilentEndpoint silent;
    test::FirebirdTestDatabase database;
    {
        test::TestDb db(database.name());
        db.exec("INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, PARAMETER_SET) VALUES (1, ?)",
                {"inbox_protocol=IMAP4\r\ninbox_auth_mode=LOGIN\r\noutbox_protocol=SMTP\r\noutbox_auth_mode=LOGIN\r\n"});
        db.exec("INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, PARAMETER_SET) VALUES (4, ?)",
                {"inbox_protocol=POP3\r\ninbox_auth_mode=LOGIN\r\n"});
        // OAuth 2.0: the token endpoint is the silent server too (the domain holds no token).
        db.exec("INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, PARAMETER_SET) VALUES (2, ?)",
                {"inbox_protocol=IMAP4\r\ninbox_auth_mode=XOAUTH2\r\naccess_token_endpoint=" +
                 silent.url("/{tenant}/oauth2/v2.0/token") + "\r\nscope={client_id}/.default\r\nclient_id=" +
                 test::encoded("cid-1") + "\r\nclient_secret=" + test::encoded("Client-Secret-0815") + "\r\n"});
        db.exec("INSERT INTO VEXA$EMAIL_ACCOUNT_DOMAINS (INCKEY, DOMAIN_PROPERTIES) VALUES (5, 'tenant=contoso')");
        // Neither box is served by the workers: only the commands talk to the server.
        for (const std::int64_t type : {1, 2, 4})
            db.exec("INSERT INTO VEXA_MAND_EMAIL_ACCOUNTS (INCKEY, BEZEICHNUNG, EMAIL_ADDRESS, INBOX_TYP, "
                    "INBOX_SERVER, INBOX_PORT, INBOX_USERNAME, INBOX_PASSWORD, INBOX_ENCRYPTION_METH, OUTBOX_SERVER, "
                    "OUTBOX_PORT, OUTBOX_USERNAME, OUTBOX_PASSWORD, OUTBOX_ENCRYPTION_METH) "
                    "VALUES (?, 'Konto', 'konto@vexa.example', ?, '127.0.0.1', ?, 'vexa', ?, -1, '127.0.0.1', ?, "
                    "'sender', ?, 0)",
                    {type, type, static_cast<std::int64_t>(silent.port()), test::encoded("pw"),
                     static_cast<std::int64_t>(silent.port()), test::encoded("pw")});
        db.exec("UPDATE VEXA_MAND_EMAIL_ACCOUNTS SET DOMAIN_INCKEY = 5 WHERE INCKEY = 2");
    }
    test::registerConnection(database.name());
    {
        auto settings = MailService_Common_Settings(false);
        settings->SetConnectionTimeOut(60);
        settings->Save();
    }
    StartService();

    // IMAP and POP3 inbox tests, the SMTP outbox test and an inbox test waiting for its
    // token: one peer of each to reset, one to wait for the stop.
    const std::pair<std::int64_t, std::int64_t> waits[] = {
        {cmdCheckInbox, 1}, {cmdCheckInbox, 4}, {cmdCheckOutbox, 1}, {cmdCheckInbox, 2}};
    std::vector<std::unique_ptr<TTcpConnection>> toReset, toStop;
    for (const auto& [command, account] : waits) {
        toReset.push_back(accountCommand(port_, command, database.name(), account));
        toStop.push_back(accountCommand(port_, command, database.name(), account));
    }
    for (const auto& c : toReset) ASSERT_TRUE(c);
    for (const auto& c : toStop) ASSERT_TRUE(c);
    const std::size_t waiting = 2 * std::size(waits);
    ASSERT_TRUE(test::waitUntil([&] { return silent.connections() >= waiting; }, 30s))
        << silent.connections() << "\n" << box_.eventLog();
    std::atomic<bool> stop{false};
    std::atomic<int> notImplemented{0};
    std::vector<std::thread> loops;
    for (int i = 0; i < 2; ++i)
        loops.emplace_back([&] {
            while (!stop.load()) {
                try {
                    auto c = accountCommand(port_, cmdReceiveMails, database.name(), 1);
                    if (c && finalReply(*c, 30s).code == rcException) ++notImplemented;
                } catch (const std::exception&) {
                    // the service has stopped: the end
                }
            }
        });

    for (auto& c : toReset) {
        const linger reset{1, 0};
        ::setsockopt(c->NativeHandle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        c.reset();
    }
    EXPECT_TRUE(test::waitUntil([&] { return silent.closedByClients() >= std::size(waits); }, kSlower * 5s))
        << silent.closedByClients() << " of the reset peers' mail-server connections closed";
    EXPECT_EQ(silent.closedByClients(), std::size(waits));
    EXPECT_TRUE(test::waitUntil([&] { return notImplemented.load() > 0; }, 30s));

    StopsPromptly(stop, loops, kSlower * 5s);
    service_.reset();
}

TEST_F(CommandPortPeers, AtTheDescriptorLimitTheServiceNeitherSpinsNorStopsServing) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' runtime opens a pipe to probe memory before it trusts a pointer; with
    // no descriptor left it takes every object for invalid and stops the program.
    GTEST_SKIP() << "the descriptor limit is tried without the sanitizers";
#endif
    // The service's own descriptors, counted on a first run.
    StartService();
    const auto countFds = [&] {
        long n = 0;
        for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator(
                 "/proc/" + std::to_string(service_->pid()) + "/fd"))
            ++n;
        return n;
    };
    bool served = false;
    checkConnectionTime(port_, served);
    ASSERT_TRUE(served);
    const long own = countFds();
    ::kill(service_->pid(), SIGTERM);
    ASSERT_EQ(service_->wait(20s), 0);
    service_.reset();
    ASSERT_TRUE(test::waitUntil([&] { return !test::waitForPort(port_, 10ms); }, 10s));

    const std::string limit = std::to_string(own + 8);
    StartService({"prlimit", "--nofile=" + limit + ":" + limit, "--"});
    std::vector<std::unique_ptr<TTcpConnection>> idle;
    for (int i = 0; i < 50; ++i) idle.push_back(dial(port_));
    std::this_thread::sleep_for(200ms);
    const long before = cpuTicks(service_->pid());
    std::this_thread::sleep_for(2s);
    const double seconds = static_cast<double>(cpuTicks(service_->pid()) - before) / ::sysconf(_SC_CLK_TCK);
    EXPECT_LT(seconds, 0.2) << "CPU seconds over 2 s";
    RecordProperty("CpuSeconds", std::to_string(seconds));
    idle.clear();
    bool answered = false;
    const auto until = Clock::now() + 10s;
    while (!answered && Clock::now() < until) checkConnectionTime(port_, answered);
    EXPECT_TRUE(answered) << box_.eventLog();
}

TEST_F(CommandPortPeers, EveryRefusedConnectionIsCountedInTheLog) {
    StartService();
    // Peers whose texts do not fit into the memory for texts in flight: refused with
    // reply 7 (or closed, should the reply be lost with the connection), and counted.
    const auto replies = sendBadTexts(port_, service_->pid(), 30, [] {});
    long refused = 0;
    for (const auto& r : replies) refused += r.code != rcResult;
    EXPECT_GT(refused, 0);
    const auto logged = [&] {
        long total = 0;
        const std::string key = "since the last entry: ";
        for (const auto& e : box_.Entries()) {
            const auto at = e.message.find(key);
            if (e.message.find("closed connections it could not serve") != std::string::npos &&
                at != std::string::npos)
                total += std::strtol(e.message.c_str() + at + key.size(), nullptr, 10);
        }
        return total;
    };
    EXPECT_TRUE(test::waitUntil([&] { return logged() == refused; }, 15s))
        << logged() << " logged, " << refused << " refused\n" << box_.eventLog();
    // The server still serves.
    bool served = false;
    const auto until = Clock::now() + 10s;
    while (!served && Clock::now() < until) checkConnectionTime(port_, served);
    EXPECT_TRUE(served);
}

}  // namespace
}  // namespace vexa
