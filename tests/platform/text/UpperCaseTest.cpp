#include "platform/text/UpperCase.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include "platform/text/Utf.h"

namespace vexa::platform {
namespace {

TEST(UpperCase, MapsOneToOneWhateverTheLocale) {
    const std::vector<std::pair<std::string, std::string>> upper = {
        {"abc xyz 123", "ABC XYZ 123"},
        {"\xC3\xA4\xC3\xB6\xC3\xBC", "\xC3\x84\xC3\x96\xC3\x9C"},  // äöü
        {"stra\xC3\x9F" "e", "STRA\xC3\x9F" "E"},                     // ß stays
        {"\xC3\xBF", "\xC5\xB8"},                                   // ÿ -> Ÿ
        {"\xC2\xB5", "\xC2\xB5"},                                   // micro sign stays
        {"\xCE\xB1\xCF\x82", "\xCE\x91\xCE\xA3"},                   // α ς -> Α Σ
        {"\xD1\x8F\xD1\x91", "\xD0\xAF\xD0\x81"},                   // я ё -> Я Ё
        {"\xC7\x86", "\xC7\x84"},                                   // ǆ -> Ǆ
        {"\xEF\xAC\x81", "\xEF\xAC\x81"},                           // ﬁ stays one character
        {"\xC5\x82\xC4\x87", "\xC5\x81\xC4\x86"},                   // ł ć -> Ł Ć
        {"\xEF\xBD\x81", "\xEF\xBC\xA1"},                           // full-width a -> A
        {"\xE2\x82\xAC\xE4\xB8\xAD", "\xE2\x82\xAC\xE4\xB8\xAD"},   // € and CJK unchanged
        {std::string("a\xFF" "b", 3), std::string("A\xFF" "B", 3)}, // invalid byte kept
    };
    for (const auto& [in, out] : upper) {
        EXPECT_EQ(toUpperUtf8(in), out) << in;
        EXPECT_EQ(utf16Length(toUpperUtf8(in)), utf16Length(in)) << in;
    }
    EXPECT_EQ(toLowerUtf8("\xC3\x84RGER \xCE\xA3"), "\xC3\xA4rger \xCF\x83");
    EXPECT_EQ(toLowerUtf8("\xC4\xB0"), "\xC4\xB0");  // İ has no one-character lower case: kept
}

TEST(UpperCase, NeverChangesTheNumberOfCodePoints) {
    for (char32_t c = 1; c < 0x30000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const char32_t u = toUpperChar(c);
        const char32_t l = toLowerChar(c);
        ASSERT_TRUE(u != 0 && u <= 0x10FFFF && !(u >= 0xD800 && u <= 0xDFFF)) << std::hex << static_cast<std::uint32_t>(c);
        ASSERT_TRUE(l != 0 && l <= 0x10FFFF && !(l >= 0xD800 && l <= 0xDFFF)) << std::hex << static_cast<std::uint32_t>(c);
        // A letter that has a capital maps back to itself (case pairs are consistent).
        if (u != c && toLowerChar(u) != c) {
            // the few letters whose capital lowers to another form (ς, ſ, ı, ǅ ...) still
            // upper-case the same way as that form
            ASSERT_EQ(static_cast<std::uint32_t>(toUpperChar(toLowerChar(u))), static_cast<std::uint32_t>(u)) << std::hex << static_cast<std::uint32_t>(c);
        }
    }
}

TEST(UpperCase, SameTextComparesWithoutCase) {
    EXPECT_TRUE(SameText("\xC3\xA4rger", "\xC3\x84RGER"));
    EXPECT_TRUE(SameText("", ""));
    EXPECT_FALSE(SameText("Stra\xC3\x9F" "e", "STRASSE"));  // no length-changing folding
    EXPECT_FALSE(SameText("a", "ab"));
    EXPECT_LT(compareText("apple", "Banana"), 0);
    EXPECT_GT(compareText("\xC3\x84", "Z"), 0);  // by code point after upper-casing
    EXPECT_EQ(compareText("ABC", "abc"), 0);
}

TEST(UpperCase, CompareTextOrdersAsTheUpperCaseTextsDo) {
    // Letters with case, bytes that make no sequence, and pieces of sequences.
    const char* pieces[] = {"a", "A", "z", "\xC3\xA4", "\xC3\x84", "\xC3\x9F", "\xD0\xB6", "\xD0\x96",
                            "\xEF\xBF\xBD", "\xFF", "\xC3", "\x84", "\xE2\x82", "\xF0\x9F\x98\x80", ""};
    std::mt19937 random(42);
    const auto text = [&] {
        std::string s;
        for (unsigned n = random() % 6; n > 0; --n) s += pieces[random() % std::size(pieces)];
        return s;
    };
    for (int round = 0; round < 5000; ++round) {
        const std::string a = text(), b = text();
        const int expected = toUtf32(toUpperUtf8(a)).compare(toUtf32(toUpperUtf8(b)));
        ASSERT_EQ(compareText(a, b), expected < 0 ? -1 : expected > 0 ? 1 : 0) << a << " / " << b;
    }
}

}  // namespace
}  // namespace vexa::platform
