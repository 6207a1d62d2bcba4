/*
 * Checks how the scanner settings travel between an object, its registry key and a byte stream. A
 * settings object loads the stored values when it is built and stores them when a setter changes
 * one, so a second object built in the same test starts from what the first one saved. The last
 * test checks the texts of the registry error box through a replaced handler.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/registry/Registry.h"
#include "terminalscan/ScannerSettings.h"
#include "tests/support/Sandbox.h"

namespace vexa {
namespace {

const std::string kKey = std::string(kVexaRegistryRoot) + "\\" + kTwainSection;

bool keyExists() {
    platform::Registry reg(platform::RootKey::CurrentUser, platform::RegAccess::ReadOnly);
    return reg.KeyExists(kKey);
}

std::int32_t readInt(const char* name) {
    platform::Registry reg(platform::RootKey::CurrentUser, platform::RegAccess::ReadOnly);
    EXPECT_TRUE(reg.OpenKeyReadOnly(kKey));
    return reg.ReadInteger(name);
}

TEST(ScannerSettings, DefaultsWriteNothingUntilAValueChanges) {
    test::Sandbox sandbox;
    Tvx_TwainSetUpWork s;
    EXPECT_EQ(s.Version(), TwainVersionNew);
    EXPECT_TRUE(s.ShowDialog());
    EXPECT_TRUE(s.QuestIterate());
    EXPECT_FALSE(s.RemoveEmptyPages());
    EXPECT_FALSE(s.PanAndScan());
    EXPECT_EQ(s.Rand(), 20);
    EXPECT_TRUE(s.DetectSeperateSheet());
    EXPECT_TRUE(s.Modified());
    // Setting the value it already has counts as no change, so the key is still absent afterwards.
    s.SetRand(20);
    EXPECT_FALSE(keyExists());
    s.SetRand(25);
    ASSERT_TRUE(keyExists());
    EXPECT_EQ(readInt("Rand"), 25);
    // One changed value stores the others too: these three were never set, yet their defaults are
    // in the key.
    EXPECT_EQ(readInt("Version"), 1);
    EXPECT_EQ(readInt("DetectSeperateSheet"), 1);
    EXPECT_EQ(readInt("PanAndScan"), 0);
}

TEST(ScannerSettings, RegistryValuesLoadAndARawVersionIsKept) {
    test::Sandbox sandbox;
    {
        // The writer lives in a block of its own, so it is gone before the settings object reads
        // the key.
        platform::Registry reg(platform::RootKey::CurrentUser, platform::RegAccess::ReadWrite);
        ASSERT_TRUE(reg.OpenKey(kKey, true));
        // 2 is neither of the two known generations (0 and 1 in the stored form); loading keeps it
        // unchanged.
        reg.WriteInteger("Version", 2);
        reg.WriteBool("PanAndScan", true);
        reg.WriteInteger("Rand", 7);
    }
    Tvx_TwainSetUpWork s;
    EXPECT_EQ(s.Version(), 2);
    EXPECT_TRUE(s.PanAndScan());
    EXPECT_EQ(s.Rand(), 7);
    EXPECT_TRUE(s.ShowDialog());  // missing value: the default stays
}

TEST(ScannerSettings, StreamBytesAndReadingBack) {
    test::Sandbox sandbox;
    Tvx_TwainSetUpWork s;
    s.SetVersion(TwainVersionOld);
    s.SetPanAndScan(true);
    s.SetRand(0x01020304);
    // Fifteen little-endian bytes: a two-byte layout number 1, four bytes of version, four flags
    // with PanAndScan as the last, four bytes of Rand (04 03 02 01) and one more flag.
    const std::string expected("\x01\x00\x00\x00\x00\x00\x01\x01\x00\x01\x04\x03\x02\x01\x01", 15);
    EXPECT_EQ(s.SaveToStream(), expected);

    Tvx_TwainSetUpWork t;  // reads what s saved
    // Moves Rand away from the saved value, so that the load below has something to restore.
    t.SetRand(5);
    t.LoadFromStream(expected);
    EXPECT_EQ(t.Version(), TwainVersionNew);  // an old generation reads back as new
    EXPECT_EQ(t.Rand(), 0x01020304);
    EXPECT_TRUE(t.PanAndScan());
    EXPECT_EQ(readInt("Version"), 1);  // and the load saved

    struct Case {
        std::string bytes;
        std::int32_t rand;
        bool panAndScan;
    } cases[] = {
        {std::string("\x00\x00", 2), 9, false},                                 // layout 0: nothing applied
        {std::string("\x01\x00\x01\x00\x00\x00\x00\x00\x00\x01\x05", 11), 9, true},  // Rand cut short: not applied
        {std::string("\x01", 1), 9, false},
    };
    for (const auto& c : cases) {
        Tvx_TwainSetUpWork u;
        // The new object has loaded the values saved above, PanAndScan true among them; both are
        // set to known values so that a change can come from the stream alone.
        u.SetPanAndScan(false);
        u.SetRand(9);
        u.LoadFromStream(c.bytes);
        EXPECT_EQ(u.Rand(), c.rand) << c.bytes.size();
        EXPECT_EQ(u.PanAndScan(), c.panAndScan) << c.bytes.size();
    }
}

TEST(ScannerSettings, TheErrorBoxNamesTheOperationKeyAndMessage) {
    std::vector<std::string> shown;
    SetTwainRegistryErrorHandler([&shown](int, const std::string& text) { shown.push_back(text); });
    ShowTwainRegistryError(0, "kein Zugriff");
    ShowTwainRegistryError(1, "kein Zugriff");
    // The handler holds a reference to the local vector, so it is taken out before the vector
    // goes.
    SetTwainRegistryErrorHandler({});
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], "Unzureichende Rechte zum Lesen der Registrierungsdatenbank.\rHKCU\\Software\\Vexa Software\rkein Zugriff");
    EXPECT_EQ(shown[1], "Unzureichende Rechte zum Schreiben der Registrierungsdatenbank.\rHKCU\\Software\\Vexa Software\rkein Zugriff");
}

}  // namespace
}  // namespace vexa
