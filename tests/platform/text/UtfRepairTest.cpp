#include <gtest/gtest.h>

#include <random>

#include "platform/text/Utf.h"

using namespace vexa::platform;

namespace {

// The repair as the code-point reader sees the text: one U+FFFD per byte that starts no
// valid sequence.
std::string readerRepair(std::string_view s) {
    std::string out;
    forEachCodePoint(s, [&](char32_t cp) { appendUtf8(out, cp); });
    return out;
}

}  // namespace

TEST(UtfRepair, EveryKindOfBadSequenceBecomesOneReplacementPerByte) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        bool valid;
        std::string repaired;
    };
    const Case cases[] = {
        {"", true, ""},
        {"M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x98\x80", true, "M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"M\xFCller", false, "M" + R + "ller"},                      // a Windows-1252 byte
        {"\xC0\xAF", false, R + R},                                  // overlong slash
        {"\xE0\x80\xAF", false, R + R + R},                          // overlong, three bytes
        {"\xED\xA0\x80", false, R + R + R},                          // a surrogate
        {"\xF4\x90\x80\x80", false, R + R + R + R},                  // above U+10FFFF
        {"\xF5\x80\x80\x80", false, R + R + R + R},
        {"a\xE2\x82", false, "a" + R + R},                           // cut short at the end
        {"\xE2\x82" "a", false, R + R + "a"},                        // cut short inside
        {std::string(5, '\xFF'), false, R + R + R + R + R},
        {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},              // U+10FFFF itself
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUtf8(c.in), c.valid) << c.in;
        EXPECT_EQ(repairUtf8(c.in), c.repaired) << c.in;
        EXPECT_EQ(repairedUtf8Size(c.in), c.repaired.size()) << c.in;
    }
}

TEST(UtfRepair, AgreesWithTheCodePointReaderOnRandomBytes) {
    std::mt19937 random(4711);
    for (int round = 0; round < 2000; ++round) {
        std::string s(random() % 24, '\0');
        // Mostly bytes that make sequences (lead and continuation bytes), some ASCII.
        for (auto& b : s) {
            const unsigned pick = random() % 4;
            b = static_cast<char>(pick == 0 ? random() % 0x80 : pick == 1 ? 0x80 + random() % 0x40 : 0xC0 + random() % 0x40);
        }
        const std::string expected = readerRepair(s);
        ASSERT_EQ(repairUtf8(s), expected) << round;
        ASSERT_EQ(repairedUtf8Size(s), expected.size()) << round;
        ASSERT_EQ(isValidUtf8(s), expected == s) << round;
    }
}
