// The running service shares its registry hive with other processes (vexa-reg, the
// settings window, the guardian). SQLite tells them apart by the locks each process holds
// on the hive's files: the service must keep its own all the time it runs, or the next
// process takes the hive for unused, rebuilds its -shm under the service (which dies of
// SIGBUS) and writes beside it (writes vanish).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/Guid.h"
#include "framework/net/ComSignature.h"
#include "framework/net/FrameIO.h"
#include "framework/net/TcpConnection.h"
#include "mailservice/command/CommandNumbers.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/CommonSettingsInterface.h"
#include "mailservice/settings/ConnectionsList.h"
#include "platform/registry/Registry.h"
#include "tests/mailservice/service/ServiceSandbox.h"
#include "tests/support/Net.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough for the fault to show: where a thread's new connection dropped the others'
// locks, they were missing at most looks within seconds, and acknowledged writes of
// vexa-reg were lost within this span.
constexpr auto kTraffic = 20s;
constexpr std::size_t kMaxRegistered = 40;

std::string regTool() { return std::string(VEXA_BINARY_DIR) + "/platform/vexa-reg"; }

// A command with one string argument; the reply code (0: the exchange failed).
std::int64_t exchange(std::uint16_t aPort, std::int64_t aCommand, const std::string& aArgument) {
    try {
        auto connection = TTcpConnection::Connect("127.0.0.1", aPort, 5s);
        connection->SetReadTimeout(30s);
        TFrameIO io(*connection);
        std::string echo;
        io.WriteSignature("e2e");
        if (io.ReadCode(echo) != rcOK) return 0;
        io.WriteCode(aCommand, "e2e");
        if (io.ReadCode(echo) != rcOK) return 0;
        io.WriteString(aArgument);
        const std::int64_t code = io.ReadCode(echo);
        if (code != rcResult) return code;
        if (aCommand == cmdGetCurrentState) {
            io.ReadInt64();
        } else if (!io.ReadBoolean()) {
            return -1;  // answered, but refused
        } else if (aCommand == cmdGetConnectionSettings) {
            io.ReadString();
        }
        return code;
    } catch (const std::exception&) {
        return 0;
    }
}

// A connection to a database that does not exist, resting all day: its workers never try
// it, yet they read and write their state in the hive.
IConnectionItemPtr restingConnection(const std::string& aDatabase) {
    IConnectionItemPtr item = TConnectionsList::NewItem();
    item->SetDatabaseFileName(aDatabase);
    item->SetServerName("");
    IRestingTime_ItemPtr period = item->GetRestingPeriods().AddItem();
    period->SetDays(127);
    period->SetStartTime(0);
    period->SetEndTime(0);
    return item;
}

// Whether the process holds a POSIX lock on the file (as the kernel lists them).
bool holdsLock(pid_t aPid, const std::string& aFile) {
    struct stat st {};
    if (::stat(aFile.c_str(), &st) != 0) return false;
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string id, kind, mode, type, pid, device;
        if (!(fields >> id >> kind) || kind != "POSIX" || !(fields >> mode >> type >> pid >> device)) continue;
        if (pid == std::to_string(aPid) && std::stoull(device.substr(device.rfind(':') + 1)) == st.st_ino)
            return true;
    }
    return false;
}

}  // namespace

// Command traffic that reads and writes the settings (15111 new connections, 15112 and
// 15115 look-ups) while vexa-reg queries and adds beside it, in loops: the service lives,
// every write that was acknowledged is there, and the service still holds its lock on the
// hive's -shm.
TEST(RegistryNeighbours, TheServiceKeepsItsHiveLocksWhileVexaRegQueriesAndAddsBesideIt) {
    test::ServiceSandbox box;
    const std::uint16_t port = test::freePort();
    const std::string hive = platform::Registry(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadOnly).HiveFile();
    {
        auto settings = MailService_Common_Settings(false);
        settings->SetRemoteServicePort(port);
        settings->SetMainThreadIntervalMSec(1000);
        settings->Save();
    }
    auto service = box.Start({});
    ASSERT_TRUE(box.WaitLogged("VEXA_MailService start", 30s)) << box.Output();
    ASSERT_TRUE(test::waitForPort(port, 30s)) << box.Output();

    const auto until = Clock::now() + kTraffic;
    std::atomic<bool> stop{false};
    std::atomic<int> commandsFailed{0};
    std::vector<std::string> registered;  // database names the service acknowledged
    std::vector<std::string> added;       // value names vexa-reg said it wrote
    std::atomic<int> queries{0};

    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; !stop && Clock::now() < until; ++i) {
            if (registered.size() < kMaxRegistered && i % 4 == 0) {
                const std::string database = "/nonexistent/neighbour" + std::to_string(i) + ".fdb";
                const IConnectionItemPtr item = restingConnection(database);
                if (exchange(port, cmdCheckConnectionSettings, item->GetXML()) == rcResult)
                    registered.push_back(database);
                else
                    ++commandsFailed;
            }
            const std::string guid = NewGuidText();
            if (exchange(port, cmdGetConnectionSettings, guid) == 0) ++commandsFailed;
            if (exchange(port, cmdGetCurrentState, registered.empty() ? "x.fdb" : registered.back()) != rcResult)
                ++commandsFailed;
        }
    });
    // A second client that only looks things up: the service's command threads open
    // connections of their own meanwhile.
    threads.emplace_back([&] {
        while (!stop && Clock::now() < until) {
            if (exchange(port, cmdGetConnectionSettings, NewGuidText()) == 0) ++commandsFailed;
            if (exchange(port, cmdGetCurrentState, "y.fdb") != rcResult) ++commandsFailed;
        }
    });
    threads.emplace_back([&] {
        while (!stop && Clock::now() < until) {
            test::runCommand({regTool(), "query", "HKLM\\Software\\VEXA Software\\MailService\\Common"});
            ++queries;
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; !stop && Clock::now() < until; ++i) {
            const std::string name = "Neighbour" + std::to_string(i);
            const auto add = test::runCommand({regTool(), "add", "HKLM\\Software\\Neighbours", "/v", name, "/d", name});
            if (add.exitCode == 0 && add.output.find("successfully") != std::string::npos) added.push_back(name);
        }
    });
    // The service's lock on the -shm, looked at while the traffic runs.
    int lookedAt = 0, withoutLock = 0;
    while (Clock::now() < until && service->running()) {
        std::this_thread::sleep_for(500ms);
        ++lookedAt;
        if (!holdsLock(service->pid(), hive + "-shm")) ++withoutLock;
    }
    stop = true;
    for (std::thread& t : threads) t.join();

    ASSERT_TRUE(service->running()) << "the service died\n" << box.Output();
    EXPECT_EQ(withoutLock, 0) << "of " << lookedAt << " looks at /proc/locks";
    EXPECT_TRUE(holdsLock(service->pid(), hive + "-shm"));
    EXPECT_EQ(commandsFailed, 0);
    EXPECT_GT(queries, 0);
    ASSERT_FALSE(added.empty());
    ASSERT_FALSE(registered.empty());

    platform::Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadOnly);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Neighbours"));
    for (const std::string& name : added) EXPECT_EQ(reg.ReadString(name), name) << name;
    std::vector<std::string> known;
    const auto settings = MailService_Common_Settings(true);
    for (const IConnectionItemPtr& item : settings->GetConnections())
        known.push_back(item->GetDatabaseFileName());
    for (const std::string& database : registered)
        EXPECT_NE(std::find(known.begin(), known.end(), database), known.end()) << database;

    ::kill(service->pid(), SIGTERM);
    EXPECT_EQ(service->wait(60s), 0) << box.Output();
}

}  // namespace vexa
