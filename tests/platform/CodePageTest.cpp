#include <gtest/gtest.h>

#include "platform/text/CodePage.h"
#include "platform/text/Utf.h"

using namespace vexa::platform;

TEST(CodePage, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(utf8ToAnsi(ansiToUtf8(all)), all);
}

TEST(CodePage, MapsTheWindows1252Specials) {
    struct Case {
        const char* utf8;
        std::string ansi;
    } cases[] = {
        {"\xE2\x82\xAC", "\x80"},         // euro sign
        {"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", "\xE4\xF6\xFC\xDF"},  // äöüß
        {"\xC2\x81", "\x81"},             // undefined byte kept transparent
        {"\xC2\x9D", "\x9D"},
        {"\xE2\x80\x9E", "\x84"},         // „
        {"\xE4\xB8\xAD", "?"},            // CJK: not in the code page
        {"\xFF", "?"},                    // broken UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
}

TEST(Utf, CountsAndCutsInUtf16Units) {
    std::string text = "a\xC3\xA4\xF0\x9F\x98\x80z";  // a ä 😀 z  = 1+1+2+1 units
    EXPECT_EQ(utf16Length(text), 5u);
    EXPECT_EQ(utf16Prefix(text, 3), "a\xC3\xA4");  // never splits the surrogate pair
    EXPECT_EQ(utf16Prefix(text, 4), "a\xC3\xA4\xF0\x9F\x98\x80");
    EXPECT_EQ(fromUtf16(toUtf16(text)), text);
}
