/*
 * Drives the Registry class against real hive files and checks stored values, name matching,
 * transactions, error texts and sharing between processes. Each test builds a Sandbox before its
 * first Registry object, so the hives are created below the sandbox's own directories. A common
 * pattern is to write through one object, let it go out of scope and read through another, which
 * proves the data passed through the hive. The locking, race and crash tests fork children that
 * open their own Registry objects, report over pipes or exit codes and are reaped with waitpid
 * before the final hive state is judged.
 */
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/Sandbox.h"

using namespace vexa::platform;
namespace fs = std::filesystem;

namespace {

const std::string kMail = "\\Software\\VEXA Software\\MailService";

// Turns a thrown registry error into its text so that a test can compare the whole message. A call
// that does not throw yields a marker no expected text equals, so it shows up as a mismatch.
// Exceptions of other types pass through and fail the test by themselves.
template <typename F>
std::string messageOf(F&& f) {
    try {
        f();
    } catch (const ERegistryException& e) {
        return e.what();
    }
    return "<no exception>";
}

}  // namespace

TEST(Registry, ValueTypesRoundTripThroughTheHiveFile) {
    vexa::test::Sandbox sandbox;
    {
        // The writer lives in its own scope and is destroyed before the reader below is built, so
        // the reader cannot be answered from the writer's state.
        Registry reg(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(kMail, true));
        reg.WriteString("", "{0A1B2C3D-0000-4000-8000-00000000ABCD}");
        reg.WriteString("Text", "Grüße \"quoted\" \\ back");
        reg.WriteExpandString("Path", "%TMP%\\x");
        // The empty string in the middle must survive. In the Windows layout of NUL-terminated
        // strings an empty entry looks like the end of the list, so a reader that stops there
        // would return just "a".
        reg.WriteMultiString("Multi", {"a", "", "ü€"});
        // An empty list has to come back as no strings at all, not as one empty string.
        reg.WriteMultiString("Empty", {});
        reg.WriteInteger("Negative", -5);
        reg.WriteBool("Flag", true);
        // All 64 bits are set, so a store that narrows the number or clamps it to the signed range
        // would be caught.
        reg.WriteQWord("Big", 0xFFFFFFFFFFFFFFFFull);
        reg.WriteBinaryData("Bytes", {0x00, 0xFF, 0x10});
        reg.WriteBinaryData("NoBytes", {});
        reg.WriteFloat("Begin", 0.75);
    }
    EXPECT_TRUE(fs::exists(sandbox.registryDir() / "machine.db"));
    // A read-only object sees what the writer left (its connection was closed).
    Registry reg(HKEY_LOCAL_MACHINE, RegAccess::ReadOnly);
    ASSERT_TRUE(reg.OpenKeyReadOnly(kMail));
    EXPECT_EQ(reg.ReadString(""), "{0A1B2C3D-0000-4000-8000-00000000ABCD}");
    EXPECT_EQ(reg.ReadString("Text"), "Grüße \"quoted\" \\ back");
    EXPECT_EQ(reg.ReadString("Path"), "%TMP%\\x");
    EXPECT_EQ(reg.GetDataType("Path"), RegType::ExpandString);
    EXPECT_EQ(reg.ReadMultiString("Multi"), (std::vector<std::string>{"a", "", "ü€"}));
    EXPECT_TRUE(reg.ReadMultiString("Empty").empty());
    EXPECT_EQ(reg.ReadInteger("Negative"), -5);
    EXPECT_TRUE(reg.ReadBool("Flag"));
    // A bool is kept as a DWORD, with true stored as 1, so the numeric readers can read it too.
    EXPECT_EQ(reg.ReadDWord("Flag"), 1u);
    EXPECT_EQ(reg.ReadQWord("Big"), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(reg.ReadBinaryData("Bytes"), (std::vector<std::uint8_t>{0x00, 0xFF, 0x10}));
    // Zero bytes of data is still a value: it has a type, unlike the missing value checked further
    // down.
    EXPECT_EQ(reg.GetDataType("NoBytes"), RegType::Binary);
    // ReadTime reads the same stored double that WriteFloat wrote. 0.75 has an exact binary form,
    // so the round trip loses nothing.
    EXPECT_DOUBLE_EQ(reg.ReadTime("Begin"), 0.75);
    // Sizes as Windows reports them: UTF-16 with the terminating NUL.
    EXPECT_EQ(reg.GetDataSize("Path"), 16);
    EXPECT_EQ(reg.GetDataSize("Negative"), 4);
    // Asking about a missing value is not an error: the size is -1 and the type is an empty
    // optional, while the numeric readers throw for the same name.
    EXPECT_EQ(reg.GetDataSize("Missing"), -1);
    EXPECT_FALSE(reg.GetDataType("Missing").has_value());
    // The default value is listed under its empty name, which sorts before all others.
    EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"", "Begin", "Big", "Bytes", "Empty", "Flag", "Multi",
                                                              "Negative", "NoBytes", "Path", "Text"}));
}

TEST(Registry, NamesCompareWithoutCaseAndKeepTheirCase) {
    vexa::test::Sandbox sandbox;
    Registry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\Software\\VEXA Software\\Änderungen", true));
    reg.WriteString("ÜberWert", "1");
    reg.WriteString("überwert", "2");  // the same value: keeps its first name
    reg.WriteString("Straße", "ß");
    reg.WriteString("STRASSE", "SS");  // "ß" has no one-letter upper case: another value
    // Order follows the upper-cased names. The first two agree up to "STRA", then "S" (U+0053)
    // comes before "ß" (U+00DF); "Ü" (U+00DC) comes after the "S" that starts both.
    EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"STRASSE", "Straße", "ÜberWert"}));
    EXPECT_EQ(reg.ReadString("ÜBERWERT"), "2");

    reg.CloseKey();
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\vexa software\\äNDERUNGEN", false));
    // CurrentPath gives back the spelling used in the open, without the leading backslash, and not
    // the stored case that enumeration shows.
    EXPECT_EQ(reg.CurrentPath(), "SOFTWARE\\vexa software\\äNDERUNGEN");
    EXPECT_EQ(reg.ReadString("straße"), "ß");
    // Folding covers case but not accents, so "a" does not match "Ä". Passing false matters here,
    // since true would create the key and succeed.
    EXPECT_FALSE(reg.OpenKey("\\software\\vexa software\\anderungen", false));

    // Creating with another case reuses the key; enumeration shows the stored case.
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE", true));
    EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"VEXA Software"});
    EXPECT_TRUE(reg.KeyExists("vexa SOFTWARE\\ÄNDERUNGEN"));
}

TEST(Registry, PathsAreRelativeToTheOpenKeyUnlessTheyStartWithBackslash) {
    vexa::test::Sandbox sandbox;
    Registry reg(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey("Software\\A", true));
    ASSERT_TRUE(reg.OpenKey("B", true));
    EXPECT_EQ(reg.CurrentPath(), "Software\\A\\B");
    EXPECT_TRUE(reg.KeyExists("\\Software\\A\\B"));
    // B was created below Software\A. The leading backslash makes the lookup start at the root,
    // where there is no B.
    EXPECT_FALSE(reg.KeyExists("\\B"));
    ASSERT_TRUE(reg.OpenKey("\\Software", false));
    EXPECT_EQ(reg.CurrentPath(), "Software");
    // A failed open leaves the current key as it was.
    EXPECT_FALSE(reg.OpenKey("Nope", false));
    EXPECT_EQ(reg.CurrentPath(), "Software");
    // The current user's hive is a separate file in the config directory, not the machine.db used
    // for HKEY_LOCAL_MACHINE.
    EXPECT_TRUE(fs::exists(sandbox.root() / "config" / "vexa" / "user.db"));
}

TEST(Registry, EnumerationIsInCaseInsensitiveNameOrder) {
    vexa::test::Sandbox sandbox;
    Registry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\RestPeriods", true));
    // The names go in unsorted and in mixed case, so an enumeration in creation order or in plain
    // byte order would fail. Each name is used for a subkey and for a value, because both listings
    // must follow the same rule.
    for (const char* name : {"RestPeriod2", "b", "_x", "RestPeriod10", "A", "c", "RestPeriod0"}) {
        ASSERT_TRUE(reg.CreateKey(name));
        reg.WriteInteger(name, 1);
    }
    // Upper-case comparison as on Windows: "_" sorts after the letters, "10" before "2".
    const std::vector<std::string> expected{"A", "b", "c", "RestPeriod0", "RestPeriod10", "RestPeriod2", "_x"};
    EXPECT_EQ(reg.GetKeyNames(), expected);
    EXPECT_EQ(reg.GetValueNames(), expected);
    EXPECT_TRUE(reg.HasSubKeys());
}

TEST(Registry, DeleteKeyRemovesTheWholeBranch) {
    vexa::test::Sandbox sandbox;
    Registry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\Root\\Conn\\RestPeriods\\RestPeriod0", true));
    reg.WriteInteger("Days", 3);
    ASSERT_TRUE(reg.OpenKey("\\Root\\Conn", false));
    // Conn now holds a value as well as nested subkeys, so the delete has to clear both kinds of
    // content on more than one level.
    reg.WriteString("Name", "x");
    reg.CloseKey();
    EXPECT_TRUE(reg.DeleteKey("\\root\\CONN"));
    EXPECT_FALSE(reg.KeyExists("\\Root\\Conn"));
    // Deleting a key that is already gone is reported by the return value, not by an exception.
    EXPECT_FALSE(reg.DeleteKey("\\Root\\Conn"));
    // Recreated, the key is empty: no value or subkey survived.
    ASSERT_TRUE(reg.OpenKey("\\Root\\Conn", true));
    EXPECT_TRUE(reg.GetValueNames().empty());
    EXPECT_FALSE(reg.HasSubKeys());
    // The delete stops at the named key; its parent stays.
    EXPECT_TRUE(reg.KeyExists("\\Root"));
}

TEST(Registry, RenameKeyMovesTheSubtreeAndNeverOverwrites) {
    vexa::test::Sandbox sandbox;
    Registry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\Connections\\Connection0\\RestPeriods\\RestPeriod0", true));
    reg.WriteInteger("Days", 7);
    ASSERT_TRUE(reg.OpenKey("\\Connections\\Connection0", false));
    // The default value and the nested Days value give the subtree content on two levels; Days is
    // looked up again after the rename.
    reg.WriteString("", "{GUID-A}");
    ASSERT_TRUE(reg.OpenKey("\\Connections\\Taken", true));
    reg.WriteString("", "keep");

    ASSERT_TRUE(reg.OpenKey("\\Connections", false));
    // Target exists: nothing changes.
    EXPECT_FALSE(reg.RenameKey("Connection0", "TAKEN"));
    EXPECT_TRUE(reg.KeyExists("Connection0\\RestPeriods\\RestPeriod0"));
    EXPECT_FALSE(reg.RenameKey("Missing", "Other"));
    // A backslash separates path parts, so it cannot be part of a new name. This refusal, like the
    // one for a missing source, is a false return.
    EXPECT_FALSE(reg.RenameKey("Connection0", "bad\\name"));

    EXPECT_TRUE(reg.RenameKey("CONNECTION0", "{GUID-A}"));
    EXPECT_FALSE(reg.KeyExists("Connection0"));
    // "{" is 0x7B and sorts after "T", so the renamed key moves to the end of the list.
    EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"Taken", "{GUID-A}"}));
    // The nested key is reached through the new name, which shows that the descendants moved along
    // with the renamed key.
    ASSERT_TRUE(reg.OpenKey("{guid-a}\\RestPeriods\\RestPeriod0", false));
    EXPECT_EQ(reg.ReadInteger("Days"), 7);
    ASSERT_TRUE(reg.OpenKey("\\Connections\\Taken", false));
    EXPECT_EQ(reg.ReadString(""), "keep");

    // Changing only the case of a name is a rename onto itself.
    ASSERT_TRUE(reg.OpenKey("\\Connections", false));
    EXPECT_TRUE(reg.RenameKey("Taken", "TAKEN"));
    // The occupied-target check must not count the key itself, and the new spelling replaces the
    // stored one although both compare equal.
    EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"TAKEN", "{GUID-A}"}));
}

TEST(Registry, TransactionRollsBackOnException) {
    vexa::test::Sandbox sandbox;
    Registry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\T", true));
    reg.WriteInteger("Count", 1);

    // The callback changes a value and creates a key before it throws, so both kinds of write must
    // be undone. The exception then leaves transaction() with its own type.
    EXPECT_THROW(reg.transaction([&] {
        reg.WriteInteger("Count", 2);
        reg.CreateKey("Sub");
        throw std::runtime_error("abort");
    }),
                 std::runtime_error);
    // The same object goes on working after the rollback, with its key still open, and sees the
    // state from before the callback.
    EXPECT_EQ(reg.ReadInteger("Count"), 1);
    EXPECT_FALSE(reg.KeyExists("Sub"));

    // A nested transaction joins the outer one, also through another registry object of
    // this thread; when it fails and the outer one goes on, only its own writes vanish.
    reg.transaction([&] {
        reg.WriteInteger("Count", 3);
        Registry other(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(other.OpenKey("\\T", false));
        EXPECT_EQ(other.ReadInteger("Count"), 3);  // sees the open transaction
        // The inner exception is caught inside the outer callback. If it escaped, the outer
        // transaction would roll back as well and Count would return to 1.
        try {
            other.transaction([&] {
                other.WriteInteger("Inner", 1);
                throw std::runtime_error("inner");
            });
        } catch (const std::runtime_error&) {
        }
        // This write comes after the inner rollback but still belongs to the outer transaction, so
        // it is committed together with Count.
        other.WriteInteger("After", 1);
    });
    EXPECT_EQ(reg.ReadInteger("Count"), 3);
    EXPECT_FALSE(reg.ValueExists("Inner"));
    EXPECT_TRUE(reg.ValueExists("After"));
}

TEST(Registry, ReadModifyWriteTransactionsOfTwoProcessesLoseNoUpdate) {
    vexa::test::Sandbox sandbox;
    constexpr int kRounds = 150;
    {
        // This object is gone before the fork; parent and child each build their own afterwards.
        Registry reg(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(kMail, true));
        reg.WriteQWord("Counter", 0);
    }
    // The read has to be inside the transaction with the write. Otherwise both processes could
    // read 10 and both write 11, and one increment would be lost.
    auto incrementLoop = [&](Registry& reg) {
        for (int i = 0; i < kRounds; ++i)
            reg.transaction([&] { reg.WriteQWord("Counter", reg.ReadQWord("Counter") + 1); });
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit: returning would run the rest of the test, and the test
    // runner after it, a second time. Exit code 2 means the key did not open, 3 means an
    // exception.
    if (child == 0) {
        int rc = 0;
        try {
            Registry reg(HKEY_LOCAL_MACHINE);
            rc = reg.OpenKey(kMail, false) ? 0 : 2;
            if (rc == 0) incrementLoop(reg);
        } catch (...) {
            rc = 3;
        }
        ::_exit(rc);
    }
    Registry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(kMail, false));
    // The parent counts without waiting for the child first, so the two loops can overlap and
    // compete for the hive.
    EXPECT_NO_THROW(incrementLoop(reg));
    int status = 0;
    // The child must have ended before the counter is read, or some of its increments could still
    // be outstanding.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Two processes with 150 rounds each give 300; a lower number means lost updates.
    EXPECT_EQ(reg.ReadQWord("Counter"), 2u * kRounds);
}

TEST(Registry, AWriterHoldingTheHiveMakesOthersWaitNotFail) {
    vexa::test::Sandbox sandbox;
    {
        Registry reg(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("\\W", true));
    }
    // The holder says when it has the hive and, as the last thing before it lets go, that
    // it is letting go: a write that waited for it finds that word already there. (Timing
    // the wait instead fails on a loaded machine, where the holder's hold may be over
    // before this side even starts its write.)
    int ready[2];
    int releasing[2];
    // Both pipes must exist before the fork so that the two processes share them.
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(releasing), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(releasing[0]);
        int rc = 0;
        try {
            Registry reg(HKEY_LOCAL_MACHINE);
            reg.OpenKey("\\W", false);
            // The hive stays held until this callback returns and the transaction commits. The
            // byte on "ready" goes out after the first write, when the hold is certain.
            reg.transaction([&] {
                reg.WriteString("Holder", "child");
                (void)!::write(ready[1], "x", 1);
                // The hold is long enough for the parent to run into it, yet far below the four
                // seconds that a write is shown to wait, at the least, in the busy time-out test.
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
                (void)!::write(releasing[1], "x", 1);
            });
        } catch (...) {
            rc = 3;
        }
        ::_exit(rc);
    }
    ::close(ready[1]);
    ::close(releasing[1]);
    char c = 0;
    // Blocks until the child holds the hive. The parent has closed its own write end, so if the
    // child dies early the read returns 0 and the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    Registry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\W", false));
    EXPECT_NO_THROW(reg.WriteString("Waiter", "parent"));
    // With a time-out of 0 poll does not wait; it tells whether the child's byte is there already.
    // A write that had slipped past the holder would get here before the byte and see 0.
    pollfd released{releasing[0], POLLIN, 0};
    EXPECT_EQ(::poll(&released, 1, 0), 1) << "the write went through while the other process held the hive";
    ::close(releasing[0]);
    EXPECT_EQ(reg.ReadString("Holder"), "child");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Registry, FailuresRaiseTheRunTimeLibraryTexts) {
    vexa::test::Sandbox sandbox;
    Registry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\E", true));
    reg.WriteString("Text", "hello");
    // "hello" in the line above takes 6 UTF-16 units, or 12 bytes, which is too long for a DWORD
    // and for a QWORD.
    reg.WriteString("Short", "5");  // 4 bytes as UTF-16 with its NUL: fits a DWORD
    reg.WriteInteger("Number", 5);
    reg.WriteQWord("Wide", 5);

    // The expected messages are built from these openings plus the value name and a closing quote,
    // and are compared in full.
    const std::string invalid = "Ungültiger Datentyp für '";
    const std::string getFailed = "Fehler beim Holen der Daten für '";
    // One row of the table: a call that must fail and its exact message. "what" is printed on a
    // mismatch, since all rows share one check.
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string expected;
    };
    // Size is checked before type. Short has 4 bytes and fits a DWORD, so its type is at fault;
    // Wide with 8 bytes and Text with 12 do not fit, so the read itself fails. For a QWORD the
    // limit is 8, so the 4 bytes of Number pass and fail on type. A missing value counts as a
    // failed read.
    const std::vector<Case> cases{
        // Data that does not fit the number fails the read before the
        // type is looked at; data that fits but has another type is the wrong type.
        {"integer of a short string", [&] { reg.ReadInteger("Short"); }, invalid + "Short'"},
        {"integer of a long string", [&] { reg.ReadInteger("Text"); }, getFailed + "Text'"},
        {"bool of a qword", [&] { reg.ReadBool("Wide"); }, getFailed + "Wide'"},
        {"qword of a long string", [&] { reg.ReadQWord("Text"); }, getFailed + "Text'"},
        {"missing integer", [&] { reg.ReadInteger("Nope"); }, getFailed + "Nope'"},
        {"string of an integer", [&] { reg.ReadString("Number"); }, invalid + "Number'"},
        {"qword of a dword", [&] { reg.ReadQWord("Number"); }, invalid + "Number'"},
        {"missing qword", [&] { reg.ReadQWord("Nope"); }, getFailed + "Nope'"},
        {"binary of a string", [&] { reg.ReadBinaryData("Text"); }, invalid + "Text'"},
        {"multi of a string", [&] { reg.ReadMultiString("Text"); }, invalid + "Text'"},
        {"missing float", [&] { reg.ReadFloat("Nope"); }, getFailed + "Nope'"},
        {"float of a dword", [&] { reg.ReadFloat("Number"); }, invalid + "Number'"},
        {"create below a read-only object",
         [&] { Registry(HKEY_LOCAL_MACHINE, RegAccess::ReadOnly).CreateKey("\\X\\Y"); },
         "Erzeugung von Schlüssel \\X\\Y misslungen"},
    };
    for (const auto& c : cases) EXPECT_EQ(messageOf(c.call), c.expected) << c.what;
    EXPECT_EQ(reg.ReadString("Nope"), "");  // a missing string reads empty

    // Writes through a key opened read-only, or a read-only object, fail with the set text.
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\E"));
    EXPECT_EQ(messageOf([&] { reg.WriteString("Text", "x"); }), "Fehler beim Setzen der Daten für 'Text'");
    EXPECT_FALSE(reg.DeleteValue("Text"));
    Registry readOnly(HKEY_LOCAL_MACHINE, RegAccess::ReadOnly);
    // Asking for creation does no harm on a read-only object when the key already exists: the open
    // succeeds and the later write is what fails.
    ASSERT_TRUE(readOnly.OpenKey("\\E", true));
    EXPECT_EQ(messageOf([&] { readOnly.WriteInteger("Number", 1); }), "Fehler beim Setzen der Daten für 'Number'");
    EXPECT_EQ(reg.ReadString("Text"), "hello");
}

TEST(Registry, WriteToAKeyDeletedMeanwhileFails) {
    vexa::test::Sandbox sandbox;
    Registry a(HKEY_LOCAL_MACHINE);
    Registry b(HKEY_LOCAL_MACHINE);
    // Object a keeps this key open while b deletes it, so a is left with the id of a key that no
    // longer exists.
    ASSERT_TRUE(a.OpenKey("\\Gone", true));
    ASSERT_TRUE(b.DeleteKey("\\Gone"));
    EXPECT_EQ(messageOf([&] { a.WriteString("V", "x"); }), "Fehler beim Setzen der Daten für 'V'");
    // Recreating the key does not revive the old handle's id.
    ASSERT_TRUE(b.OpenKey("\\Gone", true));
    // A lookup through the stale id finds nothing and returns false; a write through it throws.
    EXPECT_FALSE(a.ValueExists("V"));
    EXPECT_THROW(a.WriteString("V", "x"), ERegistryException);
    // Neither failed write may end up in the new key of the same name.
    EXPECT_TRUE(b.GetValueNames().empty());
}

TEST(Registry, ReadOnlyObjectNeverCreatesTheHive) {
    vexa::test::Sandbox sandbox;
    Registry reg(HKEY_LOCAL_MACHINE, RegAccess::ReadOnly);
    // Even with creation requested the open returns false. A missing hive reads like an empty
    // registry, without an exception.
    EXPECT_FALSE(reg.OpenKey("\\Software", true));
    EXPECT_FALSE(reg.KeyExists("\\Software"));
    EXPECT_TRUE(reg.GetKeyNames().empty());
    EXPECT_FALSE(reg.ValueExists("x"));
    EXPECT_FALSE(fs::exists(sandbox.registryDir() / "machine.db"));
}

TEST(Registry, CorruptHiveFileGivesAnErrorNamingTheFile) {
    vexa::test::Sandbox sandbox;
    const fs::path file = sandbox.registryDir() / "machine.db";
    // The content does not start with the header of an SQLite file, so it cannot be taken for a
    // database.
    vexa::test::writeFile(file, std::string(4096, '\x5a') + "not a database at all");
    for (RegAccess access : {RegAccess::ReadWrite, RegAccess::ReadOnly}) {
        // Construction stands outside the try block: the error is expected from the open, in both
        // access modes. Returning false there would make a damaged hive look like a missing key.
        Registry reg(HKEY_LOCAL_MACHINE, access);
        try {
            reg.OpenKey("\\Software", false);
            ADD_FAILURE() << "no exception";
        } catch (const ERegistryHiveException& e) {
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("corrupt"), std::string::npos) << e.what();
            // The exception also carries the path as a field, so a caller need not parse the
            // message.
            EXPECT_EQ(e.file(), file.string());
        }
    }
}

TEST(Registry, RemoteMachineUsesItsOwnHiveOrFails) {
    vexa::test::Sandbox sandbox;
    {
        Registry local(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(local.OpenKey("\\Software", true));
        local.WriteString("Where", "srv01");
    }
    // A hive is moved with its WAL files: they hold commits not yet in the file.
    const fs::path remoteDir = sandbox.registryDir() / "remote" / "SRV01";
    fs::create_directories(remoteDir);
    // This form of rename throws if a file is missing, so all three must be there. SQLite removes
    // the WAL files when the last connection closes; here the pooled connection keeps them in
    // place.
    for (const char* name : {"machine.db", "machine.db-wal", "machine.db-shm"})
        fs::rename(sandbox.registryDir() / name, remoteDir / name);
    {
        // This makes a new hive at the path just vacated, although the pool may still hold a
        // connection to the file that was moved away.
        Registry local(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(local.OpenKey("\\Software", true));
        local.WriteString("Where", "local");
    }

    // The leading backslashes are dropped and case does not matter: "srv01" finds the directory
    // SRV01, while MachineName keeps the spelling given.
    Registry remote = Registry::connect("\\\\srv01");
    EXPECT_EQ(remote.MachineName(), "srv01");
    EXPECT_EQ(remote.HiveFile(), (remoteDir / "machine.db").string());
    ASSERT_TRUE(remote.OpenKey("\\Software", false));
    EXPECT_EQ(remote.ReadString("Where"), "srv01");
    remote.WriteString("Written", "remote");
    EXPECT_FALSE(Registry(HKEY_LOCAL_MACHINE).KeyExists("\\Software\\Written"));

    // An unknown machine never falls back to the local registry.
    EXPECT_THROW(Registry::connect("SRV02"), ERegistryException);
    EXPECT_THROW(Registry::connect("..\\x"), ERegistryException);
    // SRV01 does have a hive, so it is the root key that is refused here, not the machine.
    EXPECT_THROW(Registry::connect("SRV01", HKEY_CURRENT_USER), ERegistryException);
    Registry reg(HKEY_LOCAL_MACHINE);
    // The member function reports failure by returning false and leaves the object on the local
    // hive, as the reads below confirm.
    EXPECT_FALSE(reg.RegistryConnect("SRV02"));
    EXPECT_TRUE(reg.MachineName().empty());
    ASSERT_TRUE(reg.OpenKey("\\Software", false));
    EXPECT_EQ(reg.ReadString("Where"), "local");
}

TEST(Registry, HiveLockedBeyondTheBusyTimeOutGivesAnErrorNamingTheFile) {
    vexa::test::Sandbox sandbox;
    {
        Registry reg(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("\\L", true));
    }
    int ready[2];
    int done[2];
    // "ready" tells the parent that the hive is held; "done" tells the child that it may let go.
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        // The child has closed its copy of the write end of "done". With that copy open, its read
        // would not see end-of-file when the parent closes its own, and the hive would stay held.
        try {
            Registry reg(HKEY_LOCAL_MACHINE);
            reg.OpenKey("\\L", false);
            reg.transaction([&] {
                reg.WriteString("Holder", "child");
                (void)!::write(ready[1], "x", 1);
                char c;
                (void)!::read(done[0], &c, 1);  // hold the hive until the parent gave up
            });
        } catch (...) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    Registry reg(HKEY_LOCAL_MACHINE);
    // Opening an existing key just reads, which works while another process holds the hive for
    // writing.
    ASSERT_TRUE(reg.OpenKey("\\L", false));
    // The steady clock does not jump when the system time is set, so the measured wait can be
    // relied on.
    const auto start = std::chrono::steady_clock::now();
    try {
        reg.WriteString("Waiter", "parent");
        ADD_FAILURE() << "no exception";
    } catch (const ERegistryHiveException& e) {
        const std::string file = (sandbox.registryDir() / "machine.db").string();
        EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
    }
    // The lower bound shows that the write kept trying before it gave up, rather than failing at
    // the first sign of the lock.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    ::close(done[1]);
    ::close(ready[0]);
    int status = 0;
    // Closing "done" has ended the child's read, so its transaction can commit. Waiting here makes
    // sure that has happened before the hive is used again.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Once the holder is gone the hive is usable again.
    EXPECT_NO_THROW(reg.WriteString("Waiter", "parent"));
    EXPECT_EQ(reg.ReadString("Holder"), "child");
}

TEST(Registry, ProcessesCreatingTheSameNewHiveAtOnceAllSucceed) {
    vexa::test::Sandbox sandbox;
    constexpr int kRounds = 10;
    constexpr int kProcesses = 8;
    // A race may not show in a single round, so creation is repeated: 10 rounds of 8 processes.
    for (int round = 0; round < kRounds; ++round) {
        // Each round names a directory not used before, so the children compete to create the hive
        // itself and not just keys inside it.
        const fs::path dir = sandbox.root() / ("fresh" + std::to_string(round));
        ::setenv("VEXA_REGISTRY_DIR", dir.c_str(), 1);  // the sandbox restores it
        std::vector<pid_t> children;
        for (int p = 0; p < kProcesses; ++p) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                int rc = 0;
                try {
                    Registry reg(HKEY_LOCAL_MACHINE);
                    // Each child makes a key of its own, K0 to K7, so the number of root keys
                    // later tells whether anyone's work was lost.
                    rc = reg.OpenKey("\\K" + std::to_string(p), true) ? 0 : 2;
                    if (rc == 0) reg.WriteInteger("P", p);
                } catch (...) {
                    rc = 3;
                }
                ::_exit(rc);
            }
            children.push_back(child);
        }
        // Reaping starts after all children have been forked; waiting inside the first loop would
        // run them one after another and remove the race.
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        Registry reg(HKEY_LOCAL_MACHINE, RegAccess::ReadOnly);
        EXPECT_EQ(reg.GetKeyNames().size(), static_cast<std::size_t>(kProcesses)) << "round " << round;
    }
}

// Idle connections are kept for the next registry object; one to a hive file that was
// since replaced (a backup put back, a hive deleted and made anew) must never serve it.
TEST(Registry, AHiveReplacedAtItsPathIsReadFromTheNewFile) {
    vexa::test::Sandbox sandbox;
    const fs::path file = sandbox.registryDir() / "machine.db";
    // Each call uses a short-lived object, so its connection goes back to the pool and is there to
    // be wrongly reused by the next call.
    auto write = [](const std::string& value) {
        Registry reg(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(kMail, true));
        reg.WriteString("Which", value);
    };
    // The marker separates a missing key from a missing value, which ReadString would return as an
    // empty string.
    auto read = [] {
        Registry reg(HKEY_LOCAL_MACHINE, RegAccess::ReadOnly);
        return reg.OpenKeyReadOnly(kMail) ? reg.ReadString("Which") : std::string("<no key>");
    };
    // The two extra files belong to the hive: the WAL can hold commits that are not yet in the
    // main file, so the three are copied, moved and deleted together.
    const char* const suffixes[] = {"", "-wal", "-shm"};

    // A hive made elsewhere is renamed over the one in use.
    write("backup");
    const fs::path saved = sandbox.root() / "saved";
    fs::create_directories(saved);
    // Copied by another process: closing a copy's descriptor here would drop this
    // process's SQLite locks on the hive (its pooled connection is still open).
    for (const char* s : suffixes) {
        const auto copied =
            vexa::test::runCommand({"cp", file.string() + s, (saved / (std::string("machine.db") + s)).string()});
        ASSERT_EQ(copied.exitCode, 0) << copied.output;
    }
    write("current");
    // Besides checking the value, this read leaves a connection to the soon-replaced file behind
    // in the pool.
    ASSERT_EQ(read(), "current");
    // The rename puts a different file at the same path. A connection opened earlier still refers
    // to the old one and would go on answering "current".
    for (const char* s : suffixes) fs::rename(saved / (std::string("machine.db") + s), file.string() + s);
    EXPECT_EQ(read(), "backup");

    // The hive is deleted and made anew.
    for (const char* s : suffixes) fs::remove(file.string() + s);
    // With the files gone, a read-only open must find nothing, although connections to the deleted
    // hive may still be idle.
    EXPECT_EQ(read(), "<no key>");
    write("new");
    EXPECT_EQ(read(), "new");
}

// Connections stay open in the process's pool, so a process usually ends (or dies) with
// its hive open: every commit it made must be there for the next process all the same.
TEST(Registry, CommitsOfAKilledProcessAreKept) {
    vexa::test::Sandbox sandbox;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            // A new object in each round takes the usual path of returning and reusing a pooled
            // connection. The last round stores 49 + 1 = 50.
            for (int i = 0; i < 50; ++i) {
                Registry reg(HKEY_LOCAL_MACHINE);
                if (!reg.OpenKey(kMail, true)) ::_exit(2);
                reg.WriteInteger("Count", i + 1);
            }
        } catch (...) {
            ::_exit(3);
        }
        ::raise(SIGKILL);
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // SIGKILL cannot be caught, so no destructor or exit handler gets to close the hive. Exit
    // codes 2, 3 and 4 mean the child failed before the kill took effect.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    Registry reg(HKEY_LOCAL_MACHINE, RegAccess::ReadOnly);
    ASSERT_TRUE(reg.OpenKeyReadOnly(kMail));
    // The reader has to pick up commits that the killed process may have left in the WAL.
    EXPECT_EQ(reg.ReadInteger("Count"), 50);
}
