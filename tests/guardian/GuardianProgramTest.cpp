#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "tests/guardian/GuardianFixture.h"
#include "tests/support/PassableFolders.h"

namespace vexa::test {

namespace {

struct SwitchCase {
    std::vector<std::string> args;
    // Expected State of "VEXA_MailService", "Other", "Third" (started as 1, 2, 0).
    std::array<int, 3> states;
};

}  // namespace

TEST_F(GuardianTest, DisableAndEnableSwitchTable) {
    const std::vector<SwitchCase> table = {
        {{"/DISABLE:*"}, {0, 2, 0}},
        {{"/ENABLE:*"}, {1, 3, 1}},
        {{"/disable:vexa_mailservice"}, {0, 2, 0}},
        {{"/DISABLE", "VEXA_MailService"}, {0, 2, 0}},
        {{"/DISABLE", "/X"}, {1, 2, 0}},
        {{"/DISABLE:"}, {1, 2, 0}},
        {{"/DISABLE:VEXA_Mail*"}, {1, 2, 0}},
        {{"/DISABLE:Nobody"}, {1, 2, 0}},
        {{"-enable:third"}, {1, 2, 1}},
        {{"/ENABLEThird"}, {1, 2, 1}},
        {{"/ENABLE", "Other"}, {1, 3, 0}},
        {{"/DISABLE:*", "/ENABLE:*"}, {0, 2, 0}},
        {{"/HELPX", "/DISABLE:Other"}, {1, 2, 0}},
    };
    const std::array<std::string, 3> names = {"VEXA_MailService", "Other", "Third"};
    const std::array<int, 3> initial = {1, 2, 0};
    std::array<std::string, 3> guids;
    for (int i = 0; i < 3; ++i) guids[i] = registerService(names[i], initial[i]);
    for (const auto& c : table) {
        std::string text;
        for (const auto& a : c.args) text += a + " ";
        for (int i = 0; i < 3; ++i) setState(guids[i], initial[i]);
        auto result = runGuardian(c.args);
        EXPECT_EQ(result.exitCode, 0) << text << result.output;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(stateOf(guids[i]), c.states[i]) << text << names[i];
    }
}

// --help and -h list the switches; HELP without a display prints the help window's
// text; a window mode without a display says so; parameters none of which is a switch
// of the program start nothing. Run without a display, as on a server.
TEST_F(GuardianTest, HelpAndUnknownSwitchesAnswerWithoutStartingAnything) {
    installService("Svc_Idle");
    const std::string guid = registerService("Svc_Idle", 1);
    const std::string helpFirst = "VEXAVezerudeVuzazuvo.exe [<Parameter>]\n";
    const std::string helpLast = "/HELP bzw. /? - zeigt diese Hilfe an\n";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;  // stdout begins with it; empty: stdout stays empty
        std::string err;  // stderr holds it
    };
    const std::vector<Case> table = {
        {{"--help"}, 0, helpFirst, ""},
        {{"-h"}, 0, helpFirst, ""},
        {{"--HELP", "/DISABLE:*"}, 0, helpFirst, ""},
        {{"/HELP"}, 0, helpFirst, ""},
        {{"\\help"}, 0, helpFirst, ""},
        {{"-?"}, 0, helpFirst, ""},
        {{"/CONFIGSERVICE"}, 1, "", "vexaservicesguardian: no display: the overview window needs a display"},
        {{"/FOO"}, 2, "", "vexaservicesguardian: unknown switch: /FOO\n\n" + helpFirst},
        {{"\\DISABLE:*"}, 2, "", "unknown switch: \\DISABLE:*"},
        {{"help", "me"}, 2, "", "unknown switch: help me"},
    };
    for (const auto& c : table) {
        std::vector<std::string> argv{"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                                      VEXA_GUARDIAN_PROGRAM};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto result = runCommandSplit(argv, 30s);
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        EXPECT_TRUE(c.out.empty() ? result.out.empty() : result.out.starts_with(c.out)) << result.out;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
        const bool windowText = c.args.front() == "/HELP", switchList = c.args.front() == "--help";
        EXPECT_TRUE(!windowText || result.out.ends_with(helpLast)) << "the window's text, whole";
        EXPECT_TRUE(!switchList || result.out.find("--help, -h") != std::string::npos) << result.out;
    }
    // Nothing was started or changed.
    EXPECT_EQ(stateOf(guid), 1);
    EXPECT_EQ(serviceState("Svc_Idle"), platform::ServiceState::Stopped);
    EXPECT_EQ(indexOf(std::string(Guardian) + " start"), -1);
}

TEST_F(GuardianTest, DisableWithoutWriteRightsFailsWithAMessage) {
    const std::string guid = registerService("Svc_RO", 1);
    // The registry may be read by everyone but written by its owner only; the switch runs
    // as an unprivileged user.
    ::chmod(sandbox.root().c_str(), 0755);
    ::chmod(sandbox.registryDir().c_str(), 0755);
    for (const auto& f : std::filesystem::directory_iterator(sandbox.registryDir())) ::chmod(f.path().c_str(), 0644);
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the switch as another user";
    // The program from where that user can reach it (the checkout may lie in a private folder).
    const PassableFile guardian(VEXA_GUARDIAN_PROGRAM);
    auto result = runCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", guardian.path().string(),
                              "/DISABLE:Svc_RO"},
                             30s);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_FALSE(result.output.empty());
    EXPECT_EQ(stateOf(guid), 1);
}

TEST_F(GuardianTest, StopAndStartWithoutAGuardianRecordFail) {
    for (const char* sw : {"/STOP", "-start"}) {
        auto result = runGuardian({sw});
        EXPECT_EQ(result.exitCode, 1) << sw;
        EXPECT_NE(result.output.find("VEXA_Services_Guardian not available"), std::string::npos) << result.output;
    }
}

TEST_F(GuardianTest, FirstSwitchInTheOrderCounts) {
    const std::string guid = registerService("Svc_Order", 1);
    // STOP comes before DISABLE: with no guardian installed it fails and nothing changes.
    auto result = runGuardian({"/DISABLE:*", "/STOP"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(stateOf(guid), 1);
}

}  // namespace vexa::test
