/*
 * Checks that a copied registry branch answers like the live registry object it was read from.
 * Each test creates a sandbox, fills the same branch in the machine hive and copies all or part of
 * it with RegistrySnapshot::Read. The copy is then compared with the live object or with fixed
 * values: typed reads, key order, paths, isolation from later writes, and the depth limit. Both
 * objects keep a current key, so they must be moved to the same key before their answers can be
 * compared.
 */
#include "platform/registry/RegistrySnapshot.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/registry/Registry.h"
#include "tests/support/Sandbox.h"

using namespace vexa::platform;

namespace {

// The leading backslash makes this a path from the hive's root, whatever key is open; CurrentPath
// gives it back without that backslash.
const std::string kBranch = "\\Software\\VEXA Software\\MailService";

// The outcome of a read as text: the value, or the exception's text.
template <typename F>
std::string outcome(F&& read) {
    // The read runs inside the try so that its exception becomes text as well. The prefixes keep a
    // value from ever matching an error that happens to have the same wording.
    try {
        return "value:" + read();
    } catch (const ERegistryException& e) {
        return std::string("error:") + e.what();
    }
}

// The ASSERTs here end only this helper, not the test that called it.
void fillBranch() {
    Registry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(kBranch + "\\Common", true));
    reg.WriteString("", "default");
    // The explicit length of 5 keeps the embedded NUL and the "cd" after it; without it the string
    // would end at "ab".
    reg.WriteString("Text", std::string("ab\0cd", 5));
    reg.WriteExpandString("Expand", "%TMP%");
    reg.WriteMultiString("Multi", {"a", "", "b"});
    reg.WriteInteger("Negative", -7);
    reg.WriteQWord("Big", 0x1122334455667788ull);
    reg.WriteBinaryData("Eight", {0, 0, 0, 0, 0, 0, 0xE8, 0x3F});
    // Two bytes, against the eight of the value above, so the typed reads meet binary data of
    // different lengths.
    reg.WriteBinaryData("Short", {1, 2});
    reg.WriteString("LongText", "this does not fit in a DWORD");
    // Subkeys are created as {B}, a, C, which differs from the order expected on enumeration, so
    // creation order cannot pass for the right one.
    ASSERT_TRUE(reg.OpenKey(kBranch + "\\Connections\\{B}\\RestPeriods\\RestPeriod0", true));
    reg.WriteInteger("Days", 3);
    ASSERT_TRUE(reg.OpenKey(kBranch + "\\Connections\\a", true));
    ASSERT_TRUE(reg.OpenKey(kBranch + "\\Connections\\C", true));
    ASSERT_TRUE(reg.OpenKey("\\Software\\Other", true));
}

}  // namespace

// Every typed read of a copied key gives what the registry object gives: the same value
// or the same error text.
TEST(RegistrySnapshot, ReadsLikeTheRegistryObject) {
    vexa::test::Sandbox sandbox;
    fillBranch();
    Registry reg(HKEY_LOCAL_MACHINE, RegAccess::ReadOnly);
    auto snapshot = RegistrySnapshot::Read(reg, kBranch);
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(reg.OpenKeyReadOnly(kBranch + "\\common"));
    // A relative path, resolved from the copied key. The odd casing still finds the key, and
    // CurrentPath then reports the stored spelling, "Common".
    ASSERT_TRUE(snapshot->OpenKeyReadOnly("COMMON"));
    EXPECT_EQ(snapshot->CurrentPath(), "Software\\VEXA Software\\MailService\\Common");
    EXPECT_EQ(snapshot->GetValueNames(), reg.GetValueNames());

    using Read = std::function<std::string(const std::string&)>;
    auto number = [](auto v) { return std::to_string(v); };
    // In each pair the first function reads the live registry and the second the copy. Binary and
    // multi-string results are reduced to their sizes, and a missing type counts as RegType::None.
    const std::vector<std::pair<const char*, std::pair<Read, Read>>> reads{
        {"string", {[&](auto& n) { return reg.ReadString(n); }, [&](auto& n) { return snapshot->ReadString(n); }}},
        {"integer",
         {[&](auto& n) { return number(reg.ReadInteger(n)); }, [&](auto& n) { return number(snapshot->ReadInteger(n)); }}},
        {"qword",
         {[&](auto& n) { return number(reg.ReadQWord(n)); }, [&](auto& n) { return number(snapshot->ReadQWord(n)); }}},
        {"bool", {[&](auto& n) { return number(reg.ReadBool(n)); }, [&](auto& n) { return number(snapshot->ReadBool(n)); }}},
        {"float",
         {[&](auto& n) { return number(reg.ReadFloat(n)); }, [&](auto& n) { return number(snapshot->ReadFloat(n)); }}},
        {"binary",
         {[&](auto& n) { return number(reg.ReadBinaryData(n).size()); },
          [&](auto& n) { return number(snapshot->ReadBinaryData(n).size()); }}},
        {"multi",
         {[&](auto& n) { return number(reg.ReadMultiString(n).size()); },
          [&](auto& n) { return number(snapshot->ReadMultiString(n).size()); }}},
        {"type",
         {[&](auto& n) { return number(static_cast<int>(reg.GetDataType(n).value_or(RegType::None))); },
          [&](auto& n) { return number(static_cast<int>(snapshot->GetDataType(n).value_or(RegType::None))); }}},
    };
    // Ten names times eight kinds of read, most of them not matching the stored type, so error
    // texts are compared too. "text" and "BIG" differ in case from the names written.
    for (const char* name : {"", "text", "Expand", "Multi", "Negative", "BIG", "Eight", "Short", "LongText", "Missing"})
        for (const auto& [kind, pair] : reads) {
            SCOPED_TRACE(std::string(kind) + " of '" + name + "'");
            EXPECT_EQ(outcome([&] { return pair.second(name); }), outcome([&] { return pair.first(name); }));
        }
}

TEST(RegistrySnapshot, KeysEnumerateInRegistryOrderAndPathsStayInsideTheCopy) {
    vexa::test::Sandbox sandbox;
    fillBranch();
    Registry reg(HKEY_LOCAL_MACHINE, RegAccess::ReadOnly);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\VEXA Software"));
    auto snapshot = RegistrySnapshot::Read(reg, "MailService");  // relative to the open key
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(reg.OpenKeyReadOnly(kBranch + "\\Connections"));
    ASSERT_TRUE(snapshot->OpenKeyReadOnly(kBranch + "\\Connections"));
    EXPECT_EQ(snapshot->GetKeyNames(), reg.GetKeyNames());
    // Case is ignored in the order: a plain byte comparison would put "C" before "a".
    EXPECT_EQ(snapshot->GetKeyNames(), (std::vector<std::string>{"a", "C", "{B}"}));

    EXPECT_TRUE(snapshot->OpenKeyReadOnly("{b}\\restperiods\\RestPeriod0"));
    EXPECT_EQ(snapshot->ReadInteger("Days"), 3);
    EXPECT_TRUE(snapshot->KeyExists(kBranch + "\\Common"));
    // Outside the copied key nothing is there, even where the hive has a key.
    EXPECT_FALSE(snapshot->KeyExists("\\Software\\Other"));
    // The parent of the copied branch is refused too, and the failed open leaves the current key
    // where it was, as the next check shows.
    EXPECT_FALSE(snapshot->OpenKeyReadOnly("\\Software"));
    EXPECT_EQ(snapshot->CurrentPath(), "Software\\VEXA Software\\MailService\\Connections\\{B}\\RestPeriods\\RestPeriod0");
    // Closing goes back to the top of the copy, not to the root of the hive.
    snapshot->CloseKey();
    EXPECT_EQ(snapshot->CurrentPath(), "Software\\VEXA Software\\MailService");

    EXPECT_FALSE(RegistrySnapshot::Read(reg, "\\Software\\Missing"));
}

// Within a transaction the copy holds the transaction's own writes; later writes of
// others do not change it.
TEST(RegistrySnapshot, IsTakenWithinTheRunningTransaction) {
    vexa::test::Sandbox sandbox;
    fillBranch();
    Registry reg(HKEY_LOCAL_MACHINE);
    // Declared outside the lambda so that the copy outlives the transaction it was taken in.
    std::optional<RegistrySnapshot> snapshot;
    reg.transaction([&] {
        ASSERT_TRUE(reg.OpenKey(kBranch + "\\Common", false));
        reg.WriteInteger("Negative", 5);
        snapshot = RegistrySnapshot::Read(reg, "\\Software");
    });
    // An ASSERT that fails inside the lambda leaves only the lambda, so the copy is checked again
    // here before use.
    ASSERT_TRUE(snapshot);
    {
        Registry other(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(other.OpenKey(kBranch + "\\Common", false));
        other.WriteInteger("Negative", 6);
    }
    ASSERT_TRUE(snapshot->OpenKeyReadOnly(kBranch + "\\Common"));
    // 5 comes from the transaction itself; -7 would mean its write was missed, 6 that the copy
    // still followed the hive.
    EXPECT_EQ(snapshot->ReadInteger("Negative"), 5);
}

// A copy to a depth holds the keys and values of those levels and nothing below them.
TEST(RegistrySnapshot, ACopyToADepthEndsAtThatLevel) {
    vexa::test::Sandbox sandbox;
    fillBranch();
    Registry reg(HKEY_LOCAL_MACHINE, RegAccess::ReadOnly);
    // Depth counts from the copied key: {B} is level 1, RestPeriods level 2, and RestPeriod0 at
    // level 3 is left out.
    auto snapshot = RegistrySnapshot::Read(reg, kBranch + "\\Connections", 2);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->GetKeyNames(), (std::vector<std::string>{"a", "C", "{B}"}));
    ASSERT_TRUE(snapshot->OpenKeyReadOnly("{B}\\RestPeriods"));
    // A key on the last level looks like one without subkeys, although the hive has RestPeriod0
    // below it.
    EXPECT_TRUE(snapshot->GetKeyNames().empty());
    EXPECT_FALSE(snapshot->KeyExists("{B}\\RestPeriods\\RestPeriod0"));

    auto common = RegistrySnapshot::Read(reg, kBranch, 1);
    ASSERT_TRUE(common);
    ASSERT_TRUE(common->OpenKeyReadOnly("Common"));
    EXPECT_EQ(common->ReadInteger("Negative"), -7);  // the values of the last level are there
    EXPECT_FALSE(common->KeyExists("Connections\\{B}"));
}
