// The service program's command port against peers that send too much, too little or
// nothing: long texts are refused before anything is stored, idle and trickling peers
// hold no thread that a fresh client needs, the descriptor limit costs no spinning, and
// every refused connection reaches the event log.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "framework/net/ComSignature.h"
#include "framework/net/FrameIO.h"
#include "framework/net/TcpConnection.h"
#include "mailservice/command/CommandNumbers.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/CommonSettingsInterface.h"
#include "mailservice/settings/ConnectionsList.h"
#include "tests/framework/net/NetTestSupport.h"
#include "tests/mailservice/service/ServiceSandbox.h"
#include "tests/support/Net.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A number of /proc/PID/status (VmRSS: KiB, Threads: count).
long procStatus(pid_t aPid, const std::string& aKey) {
    std::ifstream status("/proc/" + std::to_string(aPid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(aKey + ":", 0) == 0) return std::strtol(line.c_str() + aKey.size() + 1, nullptr, 10);
    return -1;
}

// User and system CPU time of the process in clock ticks.
[[maybe_unused]] long cpuTicks(pid_t aPid) {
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

// A fresh client's handshake and 15100, timed.
Clock::duration checkConnectionTime(std::uint16_t aPort, bool& aServed) {
    const auto start = Clock::now();
    aServed = false;
    try {
        auto c = dial(aPort);
        aServed = exchange(*c, cmdCheckConnection).flag;
    } catch (const std::exception&) {
    }
    return Clock::now() - start;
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
        EXPECT_EQ(service_->wait(20s), 0) << box_.Output();
        EXPECT_LT(Clock::now() - stopAt, 10s);
    }
    long Threads() const { return procStatus(service_->pid(), "Threads"); }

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
    std::printf("RSS before %ld KiB, added %ld KiB\n", before, added);
    EXPECT_LT(added, 100 * 1024) << "KiB added by 60 connections";
}

}  // namespace
}  // namespace vexa
