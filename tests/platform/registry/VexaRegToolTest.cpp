/*
 * Runs the vexa-reg command-line tool as a child process and checks its exit codes, its output and
 * the hive it leaves behind. A test first skips itself if the tool is not built, then creates a
 * Sandbox, then calls reg(), which puts the path found by tool() in front of the arguments. The
 * tool and this process work on the same sandboxed hive, so what one writes can be checked through
 * the other.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/registry/Registry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Sandbox.h"

using namespace vexa::platform;
using vexa::test::runCommand;

namespace {

// A variable that is set but empty counts as unset. The fallback climbs from the running program:
// <build>/tests/platform/<program> goes up three levels to <build>, where platform/vexa-reg is
// expected. It reads /proc/self/exe and therefore needs Linux.
std::string tool() {
    if (const char* dir = std::getenv("VEXA_BINARY_DIR"); dir && *dir) return std::string(dir) + "/platform/vexa-reg";
    // Without the variable: the build tree holding this test program (tests/platform/).
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path().parent_path() / "platform" / "vexa-reg").string();
}

// The arguments are taken by value because the tool's path is inserted at the front; the caller's
// list stays unchanged.
vexa::test::CommandResult reg(std::vector<std::string> args) {
    args.insert(args.begin(), tool());
    return runCommand(args, std::chrono::seconds(30));
}

}  // namespace

TEST(VexaRegTool, AddQueryExportDeleteOnTheSharedHive) {
    if (!std::filesystem::exists(tool())) GTEST_SKIP() << "vexa-reg not built: " << tool();
    vexa::test::Sandbox sandbox;
    const std::string key = "HKLM\\Software\\VEXA Software\\MailService\\Common";

    struct Add {
        std::vector<std::string> args;
    };
    // Each row is the tail of an "add" command. /ve addresses the default value, and without /t
    // the type is REG_SZ. The bytes for Begin are the double 0.75, lowest byte first. In the List
    // row the tool receives a backslash and a zero as two characters and splits the strings there.
    const std::vector<Add> adds{
        {{"/ve", "/d", "{0A1B2C3D-0000-4000-8000-00000000ABCD}"}},
        {{"/v", "WorkingDirectory", "/d", "C:\\Temp \"x\""}},
        {{"/v", "State", "/t", "REG_QWORD", "/d", "0x10000"}},
        {{"/v", "ConnectionTimeout", "/t", "REG_DWORD", "/d", "30"}},
        {{"/v", "Begin", "/t", "REG_BINARY", "/d", "000000000000E83F"}},
        {{"/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "%TMP%"}},
        {{"/v", "List", "/t", "REG_MULTI_SZ", "/d", "a\\0b"}},
    };
    for (const auto& add : adds) {
        std::vector<std::string> args{"add", key};
        args.insert(args.end(), add.args.begin(), add.args.end());
        const auto r = reg(args);
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }

    // What the tool wrote is what this process reads.
    Registry local(HKEY_LOCAL_MACHINE, RegAccess::ReadOnly);
    ASSERT_TRUE(local.OpenKeyReadOnly("\\software\\vexa software\\mailservice\\common"));
    EXPECT_EQ(local.ReadString(""), "{0A1B2C3D-0000-4000-8000-00000000ABCD}");
    EXPECT_EQ(local.ReadString("WorkingDirectory"), "C:\\Temp \"x\"");
    EXPECT_EQ(local.ReadQWord("State"), 0x10000u);
    EXPECT_EQ(local.ReadInteger("ConnectionTimeout"), 30);
    EXPECT_DOUBLE_EQ(local.ReadTime("Begin"), 0.75);
    EXPECT_EQ(local.GetDataType("Path"), RegType::ExpandString);
    EXPECT_EQ(local.ReadMultiString("List"), (std::vector<std::string>{"a", "b"}));

    auto q = reg({"query", "HKEY_LOCAL_MACHINE\\Software\\VEXA Software\\MailService", "/s"});
    ASSERT_EQ(q.exitCode, 0) << q.output;
    // The query names the parent key, so finding Common shows that /s descends into subkeys. Keys
    // are printed with the long root name even when they were added through HKLM.
    EXPECT_NE(q.output.find("HKEY_LOCAL_MACHINE\\Software\\VEXA Software\\MailService\\Common\n"), std::string::npos)
        << q.output;
    EXPECT_NE(q.output.find("    State    REG_QWORD    0x10000\n"), std::string::npos) << q.output;
    // Numbers are printed in hexadecimal: the decimal 30 given to "add" comes back as 0x1e.
    EXPECT_NE(q.output.find("    ConnectionTimeout    REG_DWORD    0x1e\n"), std::string::npos) << q.output;
    // The name is given in lower case, but the output must show the spelling that was stored.
    q = reg({"query", key, "/v", "workingdirectory"});
    ASSERT_EQ(q.exitCode, 0) << q.output;
    EXPECT_NE(q.output.find("    WorkingDirectory    REG_SZ    C:\\Temp \"x\"\n"), std::string::npos) << q.output;

    const auto file = sandbox.root() / "export.reg";
    const auto e = reg({"export", "HKLM\\Software\\VEXA Software", file.string()});
    ASSERT_EQ(e.exitCode, 0) << e.output;
    const std::string text = vexa::test::readFile(file);
    // Strings inside hex data are UTF-16, low byte first. For List, "a" is 61,00 and its NUL
    // 00,00, "b" follows in the same way, and one more 00,00 ends the list. State is 0x10000 in 8
    // bytes, so the 01 is the third byte. Entries that span several lines also fix the order, such
    // as the default value directly below its key.
    for (const char* line : {
             "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\VEXA Software]\n",
             "[HKEY_LOCAL_MACHINE\\Software\\VEXA Software\\MailService\\Common]\n"
             "@=\"{0A1B2C3D-0000-4000-8000-00000000ABCD}\"\n",
             "\"Begin\"=hex:00,00,00,00,00,00,e8,3f\n",
             "\"ConnectionTimeout\"=dword:0000001e\n",
             "\"List\"=hex(7):61,00,00,00,62,00,00,00,00,00\n",
             "\"Path\"=hex(2):25,00,54,00,4d,00,50,00,25,00,00,00\n",
             "\"State\"=hex(b):00,00,01,00,00,00,00,00\n",
             "\"WorkingDirectory\"=\"C:\\\\Temp \\\"x\\\"\"\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n--- in ---\n" << text;

    auto d = reg({"delete", key, "/v", "State"});
    ASSERT_EQ(d.exitCode, 0) << d.output;
    EXPECT_FALSE(local.ValueExists("State"));
    // Deleting the same value again is an error that shows in the exit code and in the output.
    d = reg({"delete", key, "/v", "State"});
    EXPECT_EQ(d.exitCode, 1);
    EXPECT_NE(d.output.find("ERROR"), std::string::npos);
    // Without /v the command removes the key itself and everything below it, including Common,
    // which the query further down can no longer find.
    d = reg({"delete", "HKLM\\Software\\VEXA Software"});
    ASSERT_EQ(d.exitCode, 0) << d.output;
    EXPECT_FALSE(local.KeyExists("\\Software\\VEXA Software"));
    EXPECT_EQ(reg({"query", key}).exitCode, 1);
}

TEST(VexaRegTool, RejectsBadInputWithoutWriting) {
    if (!std::filesystem::exists(tool())) GTEST_SKIP() << "vexa-reg not built: " << tool();
    vexa::test::Sandbox sandbox;
    // 4294967296 is one more than a DWORD can hold, "12abc" has characters left over after the
    // number, and "ABC" is one and a half bytes. The other rows use an unknown type, root key,
    // machine and command.
    const std::vector<std::vector<std::string>> bad{
        {"add", "HKLM\\X", "/v", "D", "/t", "REG_DWORD", "/d", "4294967296"},
        {"add", "HKLM\\X", "/v", "D", "/t", "REG_DWORD", "/d", "12abc"},
        {"add", "HKLM\\X", "/v", "B", "/t", "REG_BINARY", "/d", "ABC"},
        {"add", "HKLM\\X", "/v", "T", "/t", "REG_WHATEVER"},
        {"add", "HKXX\\X", "/v", "T"},
        {"query", "\\\\NOSUCHMACHINE\\HKLM\\X"},
        {"frobnicate", "HKLM\\X"},
    };
    for (const auto& args : bad) {
        const auto r = reg(args);
        EXPECT_EQ(r.exitCode, 1) << args[0] << " " << args[1] << ": " << r.output;
    }
    // No failed add left its key behind.
    EXPECT_FALSE(Registry(HKEY_LOCAL_MACHINE, RegAccess::ReadOnly).KeyExists("\\X"));
}

// An export named after one of the hive's own files (or a link to one) is refused: it
// would destroy the hive the tool is reading.
TEST(VexaRegTool, NeverExportsOverAFileOfTheHive) {
    if (!std::filesystem::exists(tool())) GTEST_SKIP() << "vexa-reg not built: " << tool();
    vexa::test::Sandbox sandbox;
    const std::string key = "HKLM\\Software\\Kept";
    ASSERT_EQ(reg({"add", key, "/v", "V", "/d", "still here"}).exitCode, 0);
    const std::string hive = (sandbox.registryDir() / "machine.db").string();
    const std::string link = (sandbox.root() / "link-to-hive").string();
    // The link has another name but leads to the hive, so comparing path names alone would not
    // notice it.
    std::filesystem::create_symlink(hive, link);
    for (const std::string& target : {hive, hive + "-wal", hive + "-shm", link}) {
        const auto r = reg({"export", key, target});
        EXPECT_EQ(r.exitCode, 1) << target << ": " << r.output;
        // The message shows the target as it was typed, so for the link it names the link and not
        // the hive behind it.
        EXPECT_NE(r.output.find("ERROR: Cannot write " + target), std::string::npos) << r.output;
        const auto q = reg({"query", key, "/v", "V"});
        // Reading the value back after each attempt proves the hive is still intact. A failure
        // ends the test, as the remaining targets would tell nothing on a damaged hive.
        ASSERT_NE(q.output.find("still here"), std::string::npos) << target << ": " << q.output;
    }
}
