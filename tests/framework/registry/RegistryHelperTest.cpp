#include "framework/registry/RegistryHelper.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/support/Sandbox.h"

using vexa::TRegistryHelper;
using namespace vexa::platform;

namespace {

template <typename F>
std::string messageOf(F&& f) {
    try {
        f();
    } catch (const vexa::ERegistryException& e) {
        return e.what();
    }
    return "<no exception>";
}

}  // namespace

TEST(RegistryHelper, Int64RoundTripsAsEightByteQword) {
    vexa::test::Sandbox sandbox;
    Registry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\Software\\VEXA Software\\MailService\\Common", true));
    for (std::int64_t v : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{0x10000},
                           std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
        TRegistryHelper::WriteInt64(reg, "State", v);
        EXPECT_EQ(TRegistryHelper::ReadInt64(reg, "state"), v);
    }
    const auto raw = reg.GetData("State");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, RegType::QWord);
    EXPECT_EQ(raw->data, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
}

TEST(RegistryHelper, ReadInt64FailsWithTheReadOrTypeText) {
    vexa::test::Sandbox sandbox;
    Registry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\K", true));
    reg.WriteInteger("Dword", 1);
    reg.WriteString("Short", "abc");         // 8 bytes as UTF-16 with NUL: read, then type fails
    reg.WriteString("Long", "abcd");         // 10 bytes: the read itself fails
    reg.WriteString("Nul", std::string("a\0bcd", 5));  // 12 bytes: embedded NULs count
    reg.PutData("Nine", {RegType::QWord, std::vector<std::uint8_t>(9, 1)});
    reg.WriteBinaryData("Bin", {1, 2, 3, 4, 5, 6, 7, 8});

    const std::string invalid = "Ungültiger Datentyp für '";
    const std::string getFailed = "Fehler beim Holen der Daten für '";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Dword", invalid + "Dword'"},   {"Short", invalid + "Short'"}, {"Long", getFailed + "Long'"},
        {"Nine", getFailed + "Nine'"},   {"Bin", invalid + "Bin'"},     {"Missing", getFailed + "Missing'"},
        {"Nul", getFailed + "Nul'"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(messageOf([&] { TRegistryHelper::ReadInt64(reg, name); }), expected) << name;
}

TEST(RegistryHelper, WriteInt64FailureRaisesTheSetText) {
    vexa::test::Sandbox sandbox;
    {
        Registry writer(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(writer.CreateKey("\\K"));
    }
    Registry reg(HKEY_LOCAL_MACHINE, RegAccess::ReadOnly);
    ASSERT_TRUE(reg.OpenKey("\\K", false));
    EXPECT_EQ(messageOf([&] { TRegistryHelper::WriteInt64(reg, "LastItemSent", 42); }),
              "Fehler beim Setzen der Daten für 'LastItemSent'");
}

TEST(RegistryHelper, RenameKeyRaisesTheCreateTextWithTheNewName) {
    vexa::test::Sandbox sandbox;
    Registry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\Connections\\Connection0", true));
    reg.WriteString("", "{11111111-2222-3333-4444-555555555555}");
    ASSERT_TRUE(reg.OpenKey("\\Connections\\{AAAAAAAA-2222-3333-4444-555555555555}", true));
    ASSERT_TRUE(reg.OpenKey("\\Connections", false));

    TRegistryHelper::RenameKey(reg, "Connection0", "{11111111-2222-3333-4444-555555555555}");
    EXPECT_TRUE(reg.KeyExists("{11111111-2222-3333-4444-555555555555}"));
    EXPECT_FALSE(reg.KeyExists("Connection0"));

    EXPECT_EQ(messageOf([&] {
                  TRegistryHelper::RenameKey(reg, "{11111111-2222-3333-4444-555555555555}",
                                             "{aaaaaaaa-2222-3333-4444-555555555555}");
              }),
              "Erzeugung von Schlüssel {aaaaaaaa-2222-3333-4444-555555555555} misslungen");
    EXPECT_EQ(messageOf([&] { TRegistryHelper::RenameKey(reg, "Connection0", "X"); }),
              "Erzeugung von Schlüssel X misslungen");
    EXPECT_TRUE(reg.KeyExists("{11111111-2222-3333-4444-555555555555}"));
}
