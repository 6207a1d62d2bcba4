// The vexa_mail_service program run as a real process in every mode, against a
// sandboxed registry, run folder, event log and guard folder.
#include <signal.h>

#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "framework/core/Guid.h"
#include "framework/registration/CommonSettingsFactory.h"
#include "mailservice/service/MailServiceIdentity.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionItem.h"
#include "mailservice/settings/ConnectionsList.h"
#include "platform/registry/Hive.h"
#include "platform/registry/Registry.h"
#include "tests/mailservice/service/ServiceSandbox.h"
#include "tests/support/Net.h"
#include "tests/support/ScopedEnvironment.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using test::ServiceSandbox;

// Runs the program as a child process against a ServiceSandbox and judges it by what it leaves
// behind: exit code, output, registry content and event log entries. The helpers read and write
// the registry from the test process, and none of them takes a path, so a test has to create its
// sandbox before it calls them. Modes that end by themselves go through Run; the service and the
// settings window go through Start, and the test then waits for a log entry, a socket or a fixed
// time before it checks or signals the process.
constexpr const char* kEntryKey =
    "\\Software\\VEXA Software\\VEXAServiceGuardian\\MonitoredServices\\{7E758C9A-B143-4A90-9510-54FA54B2086B}";
constexpr const char* kEventSourceKey = "\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\VEXA_MailService";
constexpr const char* kServiceKey = "\\SYSTEM\\CurrentControlSet\\Services\\VEXA_MailService";

// Reads the list afresh on each call, so it shows what the last child process wrote. The result is
// nullptr when no entry carries the service's GUID, which the tests take as proof of "not
// registered".
IVEXAServices_ServiceItemPtr registration() {
    auto settings = TVexaServices_Common_Settings_Factory::VEXAServices_Common_Settings(true);
    auto items = settings->GetServiceItems();
    for (int i = 0; i < items->Count(); ++i)
        if (GuidToString(items->GetItem(i)->GetServiceGUID()) == kMailServiceGUID) return items->GetItem(i);
    return nullptr;
}

// Opened read-only, so that looking for a key cannot create it.
bool keyExists(const char* aKey) {
    platform::Registry reg(platform::RootKey::LocalMachine, platform::RegAccess::ReadOnly);
    return reg.KeyExists(aKey);
}

// A running service's port comes from the settings; every test gets a free one, and a
// connection with both worker bits set, as a run that crashed leaves them.
void prepareSettings(std::uint16_t aPort, std::int64_t aCommonState, std::int64_t aConnectionState) {
    // Opened with false and ended by Save(), while the readers below and in the tests pass true.
    auto settings = MailService_Common_Settings(false);
    settings->SetRemoteServicePort(aPort);
    settings->SetMainThreadState(aCommonState);
    auto connection = settings->GetConnections().AddItem();
    // The tests that call this need no database; the connection is there to carry its state bits.
    connection->SetDatabaseFileName("/nonexistent/demo.fdb");
    connection->SetServerName("");
    connection->SetState(aConnectionState);
    settings->Save();
}

struct RunningBits {
    std::int64_t common = 0;
    std::int64_t connection = 0;
};
// Loads the settings anew each time, so it sees what another process saved. Without a connection
// the connection bits stay 0, which would look like cleared bits: call prepareSettings first, as
// it adds one.
RunningBits runningBits() {
    auto settings = MailService_Common_Settings(true);
    RunningBits bits{settings->GetMainThreadState(), 0};
    if (settings->GetConnections().Count() > 0) bits.connection = settings->GetConnections().Items(0)->GetState();
    return bits;
}

// Serves both to seed the bits and to mask them, so a check with it ignores other bits of the
// state such as 0x4.
constexpr std::int64_t kWorkerBits = ConnectionStateSendWorker | ConnectionStateReceiveWorker;

// The three runs also vary prefix and case (-vexareg, /VexaReg, /VEXAUNREG): all of them have to
// be recognised as switches.
TEST(MailServiceProgram, RegisterAndUnregisterSwitches) {
    ServiceSandbox box;
    auto result = box.Run({"-vexareg"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    auto entry = registration();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetServiceName(), "VEXA_MailService") << "the token decrypts to the service name";
    // Without this check the name test above would also pass if the token held the name in plain
    // text.
    EXPECT_NE(entry->GetServiceToken(), "VEXA_MailService");
    EXPECT_FALSE(entry->GetServiceToken().empty());
    EXPECT_EQ(entry->GetState(), 1);
    EXPECT_EQ(entry->GetProperties(), 3);

    {
        // The guardian disabled it and someone changed the properties.
        platform::Registry reg(platform::RootKey::LocalMachine);
        ASSERT_TRUE(reg.OpenKey(kEntryKey, false));
        // Both values differ from what a first registration writes (1 and 3), so the next run
        // shows which of them it keeps and which it rewrites.
        reg.WriteInteger("State", 0);
        reg.WriteInteger("Properties", 0);
    }
    result = box.Run({"/VexaReg"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    entry = registration();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetState(), 0) << "an existing entry keeps its state";
    // Unlike the state, the properties are reset from 0 to 3 even though the entry already
    // existed.
    EXPECT_EQ(entry->GetProperties(), 3);

    result = box.Run({"/VEXAUNREG"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(registration(), nullptr);
    EXPECT_TRUE(box.Entries().empty()) << "the switches write no log entries";
}

TEST(MailServiceProgram, RegistrationOnARemoteMachine) {
    ServiceSandbox box;
    // A remote machine's registry is a hive of its own; an unknown machine fails.
    auto result = box.Run({"/VEXAREG", "/REMOTE_MACHINE:NOSUCHHOST"});
    EXPECT_NE(result.exitCode, 0);
    // The prefix shows that the program itself reported the failure, rather than just ending with
    // a bad code.
    EXPECT_NE(result.output.find("vexa_mail_service: "), std::string::npos) << result.output;

    // The hive has to exist before the run: as the first run shows, registering on a machine that
    // has none is refused.
    std::filesystem::create_directories(box.registryDir() / "remote" / "SRV");
    platform::Hive::open((box.registryDir() / "remote" / "SRV" / "machine.db").string(), true);
    result = box.Run({"/VEXAREG", "/REMOTE_MACHINE:SRV"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(registration(), nullptr) << "not this machine's list";
    auto remote = TVexaServices_Common_Settings_Factory::VEXAServices_Common_Settings("SRV", true);
    ASSERT_EQ(remote->GetServiceItems()->Count(), 1);
    EXPECT_EQ(remote->GetServiceItems()->GetItem(0)->GetServiceName(), "VEXA_MailService");
}

TEST(MailServiceProgram, SettingsWindowWithoutDisplayFailsCleanly) {
    ServiceSandbox box;
    // The child inherits the test's environment, so the display of a developer's desktop must go
    // before Run. QT_QPA_PLATFORM goes too, because a value of "offscreen" would let the window
    // open without a display.
    test::ScopedEnvironment noDisplay;
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) noDisplay.unset(name);
    auto result = box.Run({"/CONFIGSERVICE"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("needs a display"), std::string::npos) << result.output;
}

// --help and -h list the switches; parameters none of which is a switch of the
// program start nothing and fail with 2. Run without a display, as on a server.
TEST(MailServiceProgram, HelpAndUnknownSwitchesStartNothing) {
    ServiceSandbox box;
    // One command line and what it must give. args must not be empty, since its first element
    // names the case in failure messages.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;  // stdout begins with it; empty: stdout stays empty
        std::string err;  // stderr holds it
    };
    // Compared as a prefix of stdout, so the lines that describe the single switches can change
    // without touching this test.
    const std::string list = "vexa_mail_service [<switch>]\n";
    // The rows cover the edges of switch matching: help wins over a real switch next to it, a
    // switch needs its prefix character (vexareg), a suffix makes it unknown (/VEXAREG:1), and
    // several unknown parameters are named together in one message. A known switch that fails
    // gives 1, an unknown one 2.
    const std::vector<Case> table = {
        {{"--help"}, 0, list, ""},
        {{"-h", "/VEXAREG"}, 0, list, ""},
        {{"/HELP"}, 2, "", "vexa_mail_service: unknown switch: /HELP\n\n" + list},
        {{"-?"}, 2, "", "unknown switch: -?"},
        {{"vexareg"}, 2, "", "unknown switch: vexareg"},
        {{"/VEXAREG:1", "/FOO"}, 2, "", "unknown switch: /VEXAREG:1 /FOO"},
        {{"/CONFIGSERVICE"}, 1, "", "vexa_mail_service: no display: the settings window needs a display"},
    };
    for (const auto& c : table) {
        // env -u removes the variables for this child only. The command is run with stdout and
        // stderr kept apart, because help belongs on the first and errors on the second.
        std::vector<std::string> argv{"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                                      ServiceSandbox::Program()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto result = test::runCommandSplit(argv, 30s);
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        EXPECT_TRUE(c.out.empty() ? result.out.empty() : result.out.starts_with(c.out)) << result.out;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
    // Checked after the whole table, so it also proves that "-h /VEXAREG" printed the help without
    // registering anything.
    EXPECT_EQ(registration(), nullptr);
    EXPECT_TRUE(box.Entries().empty()) << "no service ran";
}

TEST(MailServiceProgram, FirstMatchingSwitchWins) {
    ServiceSandbox box;
    // VEXAREG comes before VEXAUNREG whatever their order on the command line.
    auto result = box.Run({"/vexaunreg", "/vexareg"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Had the order on the command line decided, /vexaunreg would have run and left no entry. The
    // entry is also needed below: it would vanish if the next start obeyed /vexaunreg.
    EXPECT_NE(registration(), nullptr);

    // The settings window comes before both: nothing is registered or removed.
    const test::ScopedEnvironment offscreen("QT_QPA_PLATFORM", "offscreen");
    auto window = box.Start({"/vexaunreg", "/CONFIGSERVICE"});
    // Enough time for a wrongly chosen /vexaunreg to finish. That process would have ended by
    // then, so running() would be false and the entry gone.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(window->running()) << box.Output();
    EXPECT_NE(registration(), nullptr);
}

// Follows one installation through its whole life: install adds the service key, the event source
// and the guardian's entry and logs once; uninstall removes all three and logs again.
TEST(MailServiceProgram, InstallAndUninstallSilent) {
    ServiceSandbox box;
    auto result = box.Run({"/INSTALL", "/SILENT"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "") << "silent";
    EXPECT_TRUE(keyExists(kServiceKey));
    EXPECT_TRUE(keyExists(kEventSourceKey));
    {
        platform::Registry reg(platform::RootKey::LocalMachine, platform::RegAccess::ReadOnly);
        ASSERT_TRUE(reg.OpenKeyReadOnly(kEventSourceKey));
        // 7 is 1 | 2 | 4, the Windows event types error, warning and information, so the source
        // declares each type these tests look for.
        EXPECT_EQ(reg.ReadInteger("TypesSupported"), 7);
        ASSERT_TRUE(reg.OpenKeyReadOnly(kServiceKey));
        EXPECT_EQ(reg.ReadString("Description"), kMailServiceDescription);
    }
    auto entry = registration();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetState(), 1);
    const auto entries = box.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "VEXA_MailService installed");
    EXPECT_EQ(entries[0].source, "VEXA_MailService");
    EXPECT_EQ(entries[0].type, 4);

    result = box.Run({"-uninstall", "-silent"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(keyExists(kServiceKey));
    EXPECT_FALSE(keyExists(kEventSourceKey));
    EXPECT_EQ(registration(), nullptr);
    const auto after = box.Entries();
    // The log carries over from one run to the next: index 0 is still the install entry, index 1
    // is the one uninstall added.
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].message, "Uninstall VEXA_MailService");
    EXPECT_EQ(after[1].type, 2) << "a warning";
}

TEST(MailServiceProgram, ServiceRunStartsClearsLeftoverBitsAndStopsOnSigterm) {
    ServiceSandbox box;
    const std::uint16_t port = test::freePort();
    // 0x1 and 0x4 are bits the start must not touch. They are set beside the leftover ones so that
    // a cleanup which simply wrote 0 would be noticed.
    prepareSettings(port, MailServiceRunningState | 0x1, kWorkerBits | 0x4);

    auto service = box.Start({});
    ASSERT_TRUE(box.WaitLogged("VEXA_MailService start", 10s)) << box.Output();
    // Only the foreign bits are checked while the service runs; the running and worker bits are
    // checked after the stop, when no thread can hold them any more.
    const RunningBits started = runningBits();
    EXPECT_EQ(started.common & 0x1, 0x1) << "other bits stay";
    EXPECT_EQ(started.connection & 0x4, 0x4);
    auto entry = registration();
    ASSERT_NE(entry, nullptr) << "every start writes the entry";
    EXPECT_EQ(entry->GetServiceVersion(), "1.0.0.1");
    EXPECT_TRUE(keyExists(kEventSourceKey));

    const auto stopAt = std::chrono::steady_clock::now();
    ::kill(service->pid(), SIGTERM);
    ::kill(service->pid(), SIGTERM);  // a repeated request does not stop twice
    // Prompt: a few seconds on a loaded machine, well under the 20 s stop bound of a thread.
    EXPECT_EQ(service->wait(30s), 0) << box.Output();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 10s);
    // Counted rather than just looked up, since a second stop caused by the repeated signal would
    // show only in the number.
    int stops = 0;
    for (const auto& e : box.Entries()) stops += e.message == "VEXA_MailService stop" ? 1 : 0;
    EXPECT_EQ(stops, 1);
    EXPECT_LT(box.IndexOf("VEXA_MailService start"), box.IndexOf("VEXA_MailService stop"));
    EXPECT_FALSE(box.Logged("VEXA_MailService shutdown")) << "a plain stop is no shutdown";
    // Read after wait() has returned, so the process can no longer change the settings.
    const RunningBits stopped = runningBits();
    EXPECT_EQ(stopped.common & MailServiceRunningState, 0);
    EXPECT_EQ(stopped.connection & kWorkerBits, 0);
}

TEST(MailServiceProgram, SecondServiceStartNeverTouchesTheRunningOne) {
    ServiceSandbox box;
    prepareSettings(test::freePort(), 0, 0);
    auto first = box.Start({});
    // The first instance must have logged its start before the second is launched, or it would be
    // open which of the two is the running one.
    ASSERT_TRUE(box.WaitLogged("VEXA_MailService start", 10s)) << box.Output();
    {
        // What the live instance's threads hold.
        auto settings = MailService_Common_Settings(false);
        // Written from outside so the bits are known to be set. A normal start clears such bits as
        // leftovers, so finding them intact below shows that the second instance gave up before
        // that step.
        settings->SetMainThreadState(MailServiceRunningState);
        settings->GetConnections().Items(0)->SetState(kWorkerBits);
        settings->Save();
    }
    auto second = box.Run({});
    EXPECT_EQ(second.exitCode, 1) << second.output;
    const RunningBits bits = runningBits();
    EXPECT_EQ(bits.common & MailServiceRunningState, MailServiceRunningState);
    EXPECT_EQ(bits.connection & kWorkerBits, kWorkerBits);
    EXPECT_TRUE(first->running());
    // The second instance must not log a start either: two entries would mean it got that far
    // before failing.
    int starts = 0;
    for (const auto& e : box.Entries()) starts += e.message == "VEXA_MailService start" ? 1 : 0;
    EXPECT_EQ(starts, 1);
}

TEST(MailServiceProgram, RegistryFailureAtStartStartsNothingAndFails) {
    ServiceSandbox box;
    // The registry folder is a file: nothing can be registered.
    test::writeFile(box.root() / "not-a-folder", "x");
    ::setenv("VEXA_REGISTRY_DIR", (box.root() / "not-a-folder").c_str(), 1);
    // The child takes the changed VEXA_REGISTRY_DIR from the environment. The event log does not
    // depend on that folder, which is why the failure can still be read from it.
    auto result = box.Run({});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_FALSE(box.Logged("VEXA_MailService start"));
    const auto entries = box.Entries();
    // Has to be an ASSERT: back() on an empty list is undefined.
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().type, 1) << "the failure is logged as an error";
}

TEST(MailServiceProgram, SettingsWindowRunsOnce) {
    ServiceSandbox box;
    const test::ScopedEnvironment offscreen("QT_QPA_PLATFORM", "offscreen");
    const auto socket = box.root() / "xdg" / "vexa" / "VEXA_MAILSERVICE.sock";
    auto first = box.Start({"/configserver"});
    // Polls for at most 100 * 50 ms = 5 s. The socket file is the sign that the first window is
    // up, so the second start really meets a running instance.
    for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::filesystem::exists(socket)) << box.Output();

    // The second start must end by itself with 0 and leave the first alone. It uses /CONFIGSERVICE
    // against /configserver, so both spellings have to share one instance.
    auto second = box.Run({"/CONFIGSERVICE"}, 15s);
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_TRUE(first->running());

    // A killed first instance blocks nothing: the next start opens its window.
    ::kill(first->pid(), SIGKILL);
    // Waits for the killed process to be gone, so the third start cannot meet it while it is still
    // dying.
    first->wait(5s);
    // The wait that follows allows 600 * 50 ms = 30 s and ends early if the process dies. An
    // existence check like the one above would pass at once here, because SIGKILL leaves the old
    // socket file behind.
    auto third = box.Start({"/CONFIGSERVER"});
    // Up once it answers on the socket (the killed instance's socket file refuses).
    for (int i = 0; i < 600 && third->running() && !test::localSocketAnswers(socket.string()); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(test::localSocketAnswers(socket.string())) << box.Output();
    EXPECT_TRUE(third->running()) << "the lock was taken over";
    // After the takeover the third instance must guard the window just as the first did, so a
    // further start again ends with 0.
    auto fourth = box.Run({"/CONFIGSERVER"}, 15s);
    EXPECT_EQ(fourth.exitCode, 0) << fourth.output;
    EXPECT_TRUE(third->running());
}

}  // namespace
}  // namespace vexa
