#include <gtest/gtest.h>

#include <random>

#include "framework/crypto/Base64.h"

namespace vexa {
namespace {

TEST(Base64Test, EncodesWithPaddingAndNoLineBreaks) {
    EXPECT_EQ(Base64EncodeStr(""), "");
    EXPECT_EQ(Base64EncodeStr("f"), "Zg==");
    EXPECT_EQ(Base64EncodeStr("fo"), "Zm8=");
    EXPECT_EQ(Base64EncodeStr("foo"), "Zm9v");
    EXPECT_EQ(Base64EncodeStr("foobar"), "Zm9vYmFy");
    EXPECT_EQ(Base64EncodeStr(std::string("\xFB\xFF\x00", 3)), "+/8A");
    const std::string longText = Base64EncodeStr(std::string(200, 'x'));
    EXPECT_EQ(longText.find('\n'), std::string::npos);
    EXPECT_EQ(longText.size(), 268u);
}

TEST(Base64Test, DecodesInGroupsOfFour) {
    struct Case {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"", ""},
        {"Zm9", ""},                 // shorter than a group: nothing
        {"Zm9vYg", "foo"},           // a trailing rest is ignored
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zg==Zm9v", "ffoo"},        // "=" ends a group; the next follows directly
        {"Zg=vZm9v", "ffoo"},        // "=" in the third place: one byte whatever follows
        {"Zm9v*m9v", "foofoo"},      // an unknown character keeps the previous group's value
        {"+/8A", std::string("\xFB\xFF\x00", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(Base64DecodeStr(c.text), c.bytes) << c.text;
}

TEST(Base64Test, RoundTripsEveryByteAndSurvivesGarbage) {
    std::mt19937 rng(99);
    for (int i = 0; i < 500; ++i) {
        std::string bytes(rng() % 50, '\0');
        for (auto& b : bytes) b = static_cast<char>(rng());
        ASSERT_EQ(Base64DecodeStr(Base64EncodeStr(bytes)), bytes);
        std::string garbage(rng() % 50, '\0');
        for (auto& b : garbage) b = static_cast<char>(rng());
        EXPECT_LE(Base64DecodeStr(garbage).size(), garbage.size() / 4 * 3);
    }
}

}  // namespace
}  // namespace vexa
