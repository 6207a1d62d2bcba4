#include <gtest/gtest.h>

#include <set>

#include "framework/core/Guid.h"

namespace vexa {
namespace {

TEST(GuidTest, TextAndPlatformMemoryLayout) {
    const TGUID g = StringToGuid("{e0c1b2a3-9F8E-4d7c-B6A5-0f1e2d3c4b5a}");
    EXPECT_EQ(g.D1, 0xE0C1B2A3u);
    EXPECT_EQ(g.D2, 0x9F8Eu);
    EXPECT_EQ(g.D3, 0x4D7Cu);
    EXPECT_EQ(GuidToString(g), "{E0C1B2A3-9F8E-4D7C-B6A5-0F1E2D3C4B5A}");
    const TGUID::Bytes expected{0xA3, 0xB2, 0xC1, 0xE0, 0x8E, 0x9F, 0x7C, 0x4D,
                                0xB6, 0xA5, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A};
    EXPECT_EQ(g.toBytes(), expected);
    EXPECT_EQ(TGUID::fromBytes(expected), g);
    EXPECT_TRUE(TGUID{}.isNull());
    EXPECT_LT(StringToGuid("{00000000-0000-0000-0000-000000000001}"),
              StringToGuid("{00000001-0000-0000-0000-000000000000}"));
}

TEST(GuidTest, RejectsTextsNotInRegistryForm) {
    const char* bad[] = {
        "",
        "E0C1B2A3-9F8E-4D7C-B6A5-0F1E2D3C4B5A",     // no braces
        "{E0C1B2A3-9F8E-4D7C-B6A5-0F1E2D3C4B5}",    // 37 characters
        "{E0C1B2A3-9F8E-4D7C-B6A5-0F1E2D3C4B5AA}",  // 39 characters
        "{E0C1B2A39-F8E-4D7C-B6A5-0F1E2D3C4B5A}",   // hyphen misplaced
        "{E0C1B2A3-9F8E-4D7C-B6A5-0F1E2D3C4B5G}",   // not hexadecimal
        "(E0C1B2A3-9F8E-4D7C-B6A5-0F1E2D3C4B5A)",
    };
    for (const char* text : bad) {
        EXPECT_FALSE(IsGUIDText(text)) << text;
        try {
            StringToGuid(text);
            ADD_FAILURE() << text;
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid GUID value");
        }
    }
}

TEST(GuidTest, NewGuidsAreVersion4AndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const TGUID g = NewGuid();
        EXPECT_EQ(g.D3 >> 12, 4);
        EXPECT_EQ(g.D4[0] & 0xC0, 0x80);
        const std::string text = GuidToString(g);
        EXPECT_TRUE(IsGUIDText(text));
        EXPECT_EQ(StringToGuid(text), g);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace vexa
