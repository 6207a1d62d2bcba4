// What one request or one kind of request may take from the running command server:
// settings lock time, threads, another connection's state.
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <thread>

#include "framework/net/ComSignature.h"
#include "mailservice/command/CommandNumbers.h"
#include "mailservice/settings/CommonSettings.h"
#include "mailservice/settings/ConnectionXML.h"
#include "tests/mailservice/command/CommandFixture.h"
#include "tests/support/WaitUntil.h"

using namespace vexa;
using namespace std::chrono_literals;
using vexa::test::raisedMessage;

namespace {

class CommandShares : public vexa::test::CommandServerFixture {};

using Clock = std::chrono::steady_clock;

// A valid connection document of a new connection with aPeriods inserted into its list
// of rest periods.
std::string documentWithPeriods(const std::string& aPeriods) {
    const IConnectionItemPtr item = TConnectionsList::NewItem();
    item->SetDatabaseFileName("/data/periods.fdb");
    item->GetRestingPeriods().AddItem()->SetDays(1);
    std::string doc = TConnectionXMLWriter(*item).GetXMLBytes();
    const std::size_t at = doc.find("</vmss:rest_periods>");
    return doc.insert(at, aPeriods);
}

}  // namespace

// The document of the reported fault (16 MiB of empty rest periods) is answered with
// reply 7 at once, and the state command of another client meanwhile does not wait for
// it. Both bounds are far above what the behaviour needs and far below the minutes the
// fault cost.
TEST_F(CommandShares, AHugeConnectionDocumentIsRefusedAtOnceAndHoldsNoOtherCommand) {
    const std::string period = "<vmso:rest_period/>";
    std::string periods;
    const std::size_t room = TCustomConnectionXMLReaderWriter::MaxDocumentSize - documentWithPeriods("").size();
    for (std::size_t i = 0; i < room / period.size(); ++i) periods += period;
    const std::string huge = documentWithPeriods(periods);

    std::atomic<bool> done{false};
    std::string message;
    Clock::duration hugeTook{};
    std::thread sender([&] {
        const auto start = Clock::now();
        message = raisedMessage([&] { client()->CheckConnectionSettings(huge); });
        hugeTook = Clock::now() - start;
        done = true;
    });
    Clock::duration slowestState{};
    int states = 0;
    while (!done.load() || states == 0) {
        const auto start = Clock::now();
        EXPECT_NO_THROW(client()->GetCurrentState(guid_));
        slowestState = std::max(slowestState, Clock::now() - start);
        ++states;
    }
    sender.join();
    EXPECT_NE(message.find("elements"), std::string::npos) << message;
    EXPECT_LT(hugeTook, 10s);
    EXPECT_LT(slowestState, 2s) << states << " state commands";
    EXPECT_EQ(connectionCount(), 1);

    // A list one period beyond the bound gets the bound's own text.
    std::string oneTooMany;
    for (int i = 0; i < 256; ++i) oneTooMany += "<vmso:rest_period><vmsd:days>3</vmsd:days></vmso:rest_period>";
    EXPECT_EQ(raisedMessage([&] { client()->CheckConnectionSettings(documentWithPeriods(oneTooMany)); }),
              "The list of rest periods has 257 periods, more than the 256 allowed!");
    EXPECT_EQ(connectionCount(), 1);
}

// Two connections with the same database file on different servers: the lock-count
// commands given a GUID act on that connection only.
TEST_F(CommandShares, LockCountCommandsActOnTheConnectionOfTheGuidGiven) {
    std::string other;
    {
        auto settings = MailService_Common_Settings(false);
        auto item = settings->GetConnections().AddItem();
        item->SetDatabaseFileName(db_.name());
        item->SetServerName("hostB");
        other = item->GetConnectionKey();
        settings->Save();
    }
    const auto locks = [&] { return std::pair{connection(guid_)->GetLockCount(), connection(other)->GetLockCount()}; };
    auto c = client();
    EXPECT_TRUE(c->BeginRestore(other));
    EXPECT_EQ(locks(), std::pair(0, 1));
    EXPECT_TRUE(c->BeginRestore(guid_));
    EXPECT_EQ(locks(), std::pair(1, 1));
    EXPECT_TRUE(c->EndRestore(other));
    EXPECT_EQ(locks(), std::pair(1, 0));
    EXPECT_TRUE(c->EndRestore(guid_));
    EXPECT_EQ(locks(), std::pair(0, 0));
}

// A database server that accepts and never answers: 256 commands that attach to it take
// at most their share of the threads (the rest get reply 7 at once), and a fresh client
// is served meanwhile.
TEST_F(CommandShares, CommandsWaitingForADatabaseLeaveThreadsForOthers) {
    constexpr std::size_t commands = 256;
    constexpr std::size_t share = TVEXA_MailService_TCPServerThread::DatabaseCommandThreads;
    asio::io_context context;
    auto silent = std::make_unique<asio::ip::tcp::acceptor>(
        context, asio::ip::tcp::endpoint{asio::ip::make_address_v4("127.0.0.1"), 0});
    silent->listen(1024);
    std::string target;
    {
        auto settings = MailService_Common_Settings(false);
        settings->SetConnectionTimeOut(TMailService_Common_Settings::MinConnectionTimeOut);
        auto item = settings->GetConnections().AddItem();
        item->SetDatabaseFileName("/silent/database.fdb");
        item->SetServerName("127.0.0.1/" + std::to_string(silent->local_endpoint().port()));
        target = item->GetConnectionKey();
        settings->Save();
    }
    // A reference under the same load, taken just before.
    auto start = Clock::now();
    EXPECT_TRUE(client()->CheckConnection());
    const auto reference = Clock::now() - start;

    std::vector<std::unique_ptr<TTcpConnection>> peers;
    for (std::size_t i = 0; i < commands; ++i) {
        peers.push_back(raw());
        TFrameIO io(*peers.back());
        io.WriteSignature("");
        io.WriteCode(cmdCheckInbox, "");
        io.WriteString(target);
        io.WriteInt64(1);
        io.Flush();
    }
    // Those beyond the share are refused at once, naming it; the others wait for the
    // database (its connect time-out is ten seconds).
    const auto answered = [&] {
        std::size_t n = 0;
        for (auto& p : peers) n += p->Readable() ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(vexa::test::waitUntil([&] { return answered() >= commands - share; }, 5s)) << answered();
    std::size_t refused = 0;
    for (auto& p : peers) {
        if (!p->Readable()) continue;
        TFrameIO io(*p);
        std::string e2e;
        io.ReadCode(e2e);
        io.ReadCode(e2e);
        if (io.ReadCode(e2e) == rcException && io.ReadString().find("places for commands") != std::string::npos)
            ++refused;
    }
    EXPECT_EQ(refused, commands - share);

    start = Clock::now();
    EXPECT_TRUE(client()->CheckConnection());
    EXPECT_LT(Clock::now() - start, std::max<Clock::duration>(1s, 5 * reference));

    // The listener's end resets what it never took: the waiting attaches end at once.
    silent.reset();
}

// A command port that is no TCP port is logged and the default serves; a real one is
// taken as it is.
TEST(CommandServerPort, AValueThatIsNoPortFallsBackToTheDefault) {
    struct Probe : TVEXA_MailService_TCPServerThread {
        using TVEXA_MailService_TCPServerThread::TVEXA_MailService_TCPServerThread;
        std::uint16_t Asked() { return GetDefaultPort(); }
    };
    vexa::test::Sandbox sandbox;
    const std::pair<std::int32_t, std::uint16_t> cases[] = {
        {0, 3056}, {65536, 3056}, {-1, 3056}, {70000, 3056}, {1, 1}, {65535, 65535}, {4711, 4711}};
    for (const auto& [stored, used] : cases) {
        {
            auto settings = MailService_Common_Settings(false);
            settings->SetRemoteServicePort(stored);
        }
        EXPECT_EQ(std::make_shared<Probe>(nullptr)->Asked(), used) << stored;
    }
}
