#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "framework/core/Format.h"
#include "framework/process/ApplicationParamList.h"
#include "framework/process/TempFolders.h"
#include "platform/service/ProgramArgs.h"
#include "tests/framework/process/ProcessSandbox.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

// A fresh start: the given command line and a new module state in a sandbox.
class ParamListTest : public ::testing::Test {
  protected:
    void start(const std::vector<std::string>& params) {
        platform::ProgramArgs::Set(params);
        ProcessProcsInitialization();
    }
    void TearDown() override { platform::ProgramArgs::Set(std::vector<std::string>{}); }
    test::ProcessSandbox sandbox;
};

TEST_F(ParamListTest, LooksUpValuesAndFlags) {
    start({"/FONT:Tahoma", "-FORCE_FONT_GUIDELINE", "-WIDTH:7", "/COUNT:42", "/BAD:x1", "x /NAME:Value"});
    TApplicationParamList list;
    ASSERT_EQ(list.Count(), 7);
    EXPECT_EQ(list[0], platform::ProgramArgs::ProgramPath());

    const struct {
        std::string name, value;
        bool flag;
    } cases[] = {
        {"font", "Tahoma", true}, {"FORCE_FONT_GUIDELINE", "", true},
        {"width", "", true},       // written -WIDTH:7: a flag, not a value
        {"NAME", "Value", false},  // the key stands after other text
        {"MISSING", "", false},   {"TAHOMA", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(list.GetParamValue(c.name), c.value) << c.name;
        EXPECT_EQ(list.GetCheckParam(c.name), c.flag) << c.name;
    }
    EXPECT_EQ(list.GetParamIndex("count"), 4);
    EXPECT_EQ(list.GetParamValueInt("COUNT"), 42);
    EXPECT_EQ(list.GetParamValueInt("MISSING"), -1);
    EXPECT_THROW(list.GetParamValueInt("BAD"), EConvertError);
}

TEST_F(ParamListTest, LongValuesAreCutTo255Characters) {
    start({"/LONG:" + std::string(300, 'v'), "/UMLAUT:" + std::string(254, 'u') + "ää"});
    TApplicationParamList list;
    EXPECT_EQ(list.GetParamValue("LONG"), std::string(255, 'v'));
    EXPECT_EQ(list.GetParamValue("UMLAUT"), std::string(254, 'u') + "ä");
}

TEST_F(ParamListTest, ReadsOnlyTheStartSectionOfTheIniFile) {
    const fs::path ini = sandbox.root() / "prog.ini";
    const fs::path temp = sandbox.root() / "own temp";
    fs::create_directories(temp);
    test::writeFile(ini, "/BEFORE:1\r\n[Other]\r\n/OTHER:2\r\n[startparams] \r\n   /TEMP:" + temp.string() +
                             "   \r\n\r\n/FIRST:yes\r\n[More]\r\n/AFTER:3\r\n");
    start({"/INIFILE:" + ini.string()});
    TApplicationParamList list;
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list[2], "/TEMP:" + temp.string());
    EXPECT_EQ(list[3], "/FIRST:yes");
    for (const char* name : {"BEFORE", "OTHER", "AFTER"}) EXPECT_FALSE(list.GetCheckParam(name)) << name;

    // The TEMP parameter made the private temporary folder of the run.
    const std::string folder = temp.string() + "/";
    EXPECT_EQ(PrivateTempFolder(), folder);
    EXPECT_EQ(list.TempFolderDelete(), folder);
    EXPECT_STREQ(std::getenv("TMP"), folder.c_str());
    EXPECT_STREQ(std::getenv("TEMP"), folder.c_str());
}

// A TEMP folder that cannot be made, or that refuses the probe file, gives way to the
// process's temporary folder instead of failing the list.
TEST_F(ParamListTest, UnusableTempParameterFallsBackToTheOriginFolder) {
    const fs::path refusing = sandbox.root() / "refusing";
    const fs::path blocker = sandbox.root() / "blocker";
    test::writeFile(blocker, "a file, not a folder");
    for (const fs::path& temp : {refusing, blocker / "sub"}) {
        SCOPED_TRACE(temp.string());
        start({"/TEMP:" + temp.string()});
        // The probe's name is taken by a folder, so the probe file cannot be written.
        const std::string guid = GuidToString(RunGuid());
        fs::create_directories(refusing / (guid + "." + guid));
        TApplicationParamList list;
        const std::string origin = sandbox.tempDir().string() + "/";
        EXPECT_EQ(PrivateTempFolder(), origin);
        EXPECT_EQ(list.TempFolderDelete(), origin);
        EXPECT_STREQ(std::getenv("TMP"), origin.c_str());
    }
}

// A process folder that cannot be made either leaves the run without a private
// folder; the start parameters stay usable.
TEST_F(ParamListTest, UnmakeableDefaultFolderLeavesNoPrivateFolder) {
    const fs::path blocker = sandbox.root() / "blocker";
    test::writeFile(blocker, "a file, not a folder");
    const std::string unmakeable = (blocker / "sub").string();
    ::setenv("TMP", unmakeable.c_str(), 1);
    start({"/TEMP:" + unmakeable, "/FONT:Tahoma"});
    ApplicationParamList();  // the process's list must come up, not raise
    EXPECT_EQ(ApplicationParamList().GetParamValue("FONT"), "Tahoma");
    EXPECT_EQ(PrivateTempFolder(), "");
    EXPECT_EQ(ApplicationParamList().TempFolderDelete(), "");
    EXPECT_STREQ(std::getenv("TMP"), unmakeable.c_str());
    FreeApplicationParamList();
}

TEST_F(ParamListTest, SetAndDeleteParameters) {
    start({"/Y:1"});
    TApplicationParamList list;
    list.SetParamValue(" x ", " 5 ");
    EXPECT_EQ(list[list.Count() - 1], "/X:5");
    list.SetParamValue("x", "6");
    EXPECT_EQ(list[list.Count() - 1], "/X:6");
    const int before = list.Count();
    list.DeleteParam("X");
    EXPECT_EQ(list.Count(), before - 1);
    EXPECT_EQ(list.GetParamIndex("X"), -1);
}

TEST_F(ParamListTest, ParameterAtIndexZeroIsNeverDeleted) {
    start({});
    TApplicationParamList list;
    list.Clear();
    list.Add("/FIRST:1");
    list.Add("/SECOND:2");
    list.DeleteParam("FIRST");
    list.DeleteParam("SECOND");
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0], "/FIRST:1");
}

TEST_F(ParamListTest, ReportHidesPasswordsAndListsWhatWasNotGiven) {
    start({"/DB_PASSWORD:secret", "/HOST:server", "-VERBOSE", "/SECRET$:x"});
    TApplicationParamList list;
    list.GetParamValue("db_password");
    list.GetParamValue("host");
    list.GetCheckParam("-verbose");
    list.GetCheckParam("SECRET$");
    list.GetParamValue("PORT");
    list.GetCheckParam("$HIDDEN");  // names starting with "$" are not noted

    const std::string report = list.RequestedParams(false).Text();
    EXPECT_NE(report.find("Gesetzte abgefragte Parameter:\r\n"), std::string::npos);
    EXPECT_NE(report.find("   DB_PASSWORD         *********\r\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("secret"), std::string::npos);
    EXPECT_NE(report.find("   HOST         server\r\n"), std::string::npos);
    EXPECT_NE(report.find("   VERBOSE         Flag ist gesetzt\r\n"), std::string::npos);
    EXPECT_NE(report.find("\r\n\r\nNicht angegebene abgefragte Parameter:\r\n"), std::string::npos);
    EXPECT_NE(report.find("   PORT\r\n"), std::string::npos);
    EXPECT_EQ(report.find("SECRET$"), std::string::npos);
    EXPECT_EQ(report.find("HIDDEN"), std::string::npos);
    EXPECT_NE(list.RequestedParams(true).Text().find("   SECRET$         x"), std::string::npos);
}

}  // namespace
}  // namespace vexa
