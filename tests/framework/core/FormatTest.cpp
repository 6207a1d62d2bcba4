#include "framework/core/Format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace vexa {
namespace {


TEST(Format, PlaceholdersAsTheGermanPlatformPrintedThem) {
    // Each row: the call and what the platform's Format gave with German settings.
    EXPECT_EQ(Format("%d", {42}), "42");
    EXPECT_EQ(Format("%d", {-7}), "-7");
    EXPECT_EQ(Format("[%5d]", {42}), "[   42]");
    EXPECT_EQ(Format("[%-5d]", {42}), "[42   ]");
    EXPECT_EQ(Format("%.5d", {-12}), "-00012");
    EXPECT_EQ(Format("[%5.3d]", {7}), "[  007]");
    EXPECT_EQ(Format("%d", {std::numeric_limits<std::int64_t>::min()}), "-9223372036854775808");
    EXPECT_EQ(Format("%u", {4294967295u}), "4294967295");
    EXPECT_EQ(Format("%u", {-1}), "4294967295");
    EXPECT_EQ(Format("%x", {255}), "FF");
    EXPECT_EQ(Format("%X", {48879}), "BEEF");
    EXPECT_EQ(Format("(x%8x)", {255}), "(x      FF)");
    EXPECT_EQ(Format("[%.8X]", {static_cast<std::int32_t>(0x80004005u)}), "[80004005]");
    EXPECT_EQ(Format("%p", {std::uint64_t{0x1234}}), "0000000000001234");
    EXPECT_EQ(Format("%s", {"abc"}), "abc");
    EXPECT_EQ(Format("[%5s][%-5s]", {"ab", "cd"}), "[   ab][cd   ]");
    EXPECT_EQ(Format("[%4s]", {"\xC3\xA4"}), "[   \xC3\xA4]");  // width counts characters, not bytes
    EXPECT_EQ(Format("%.2s", {"abcdef"}), "ab");
    EXPECT_EQ(Format("%f", {1234.5}), "1234,50");
    EXPECT_EQ(Format("%.2f", {0.125}), "0,13");  // half away from zero
    EXPECT_EQ(Format("%.2f", {1.005}), "1,01");  // 15 significant digits first, as the platform did
    EXPECT_EQ(Format("%.0f", {-2.5}), "-3");
    EXPECT_EQ(Format("%n", {1234567.891}), "1.234.567,89");
    EXPECT_EQ(Format("Es wurden %.0n Sätze gefunden.", {1234567}), "Es wurden 1.234.567 Sätze gefunden.");
    EXPECT_EQ(Format("%.0n", {999.5}), "1.000");
    EXPECT_EQ(Format("%.0n", {-1234.5}), "-1.235");
    EXPECT_EQ(Format("%.0n", {12}), "12");
    EXPECT_EQ(Format("%.1n", {0.04}), "0,0");
    EXPECT_EQ(Format("%g", {1234.5}), "1234,5");
    EXPECT_EQ(Format("%g", {0.5}), "0,5");
    EXPECT_EQ(Format("%g", {100.0}), "100");
    EXPECT_EQ(Format("%e", {1234.5}), "1,23450000000000E+003");
    EXPECT_EQ(Format("%.3e", {-0.000123456}), "-1,23E-004");
    EXPECT_EQ(Format("%m", {1234.5}), "1.234,50 \xE2\x82\xAC");
    EXPECT_EQ(Format("100%% %s", {"ok"}), "100% ok");
    EXPECT_EQ(Format("[%*d]", {4, 7}), "[   7]");
    EXPECT_EQ(Format("%s", {std::string("a\0b", 3)}), std::string("a\0b", 3));
}

TEST(Format, IndexedArgumentsContinueAfterTheIndex) {
    EXPECT_EQ(Format("%1:s %0:s", {"a", "b"}), "b a");
    EXPECT_EQ(Format("%0:s-%s", {"a", "b"}), "a-b");
    EXPECT_EQ(Format("STATUS = %d WHERE KEY = %d AND STATUS <> %0:d", {5, 9}),
              "STATUS = 5 WHERE KEY = 9 AND STATUS <> 5");
    EXPECT_EQ(Format("HASH('%2:s') %0:d '%1:s'", {8, "550", "id"}), "HASH('id') 8 '550'");
    EXPECT_EQ(FormatV("%s von %s bis %s", {FormatArg("Ruhe"), FormatArg("22:00"), FormatArg("06:00")}),
              "Ruhe von 22:00 bis 06:00");
}

TEST(Format, BadPlaceholderOrArgumentRaisesConvertError) {
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"%d", [] { Format("%d", {"x"}); }},
        {"%d", [] { Format("%d", {1.5}); }},
        {"%s", [] { Format("%s", {5}); }},
        {"%x", [] { Format("%x", {"ff"}); }},
        {"%d %d", [] { Format("%d %d", {1}); }},
        {"%k", [] { Format("%k", {1}); }},
        {"50%", [] { Format("50%", {}); }},
        {"%3:s", [] { Format("%3:s", {"a"}); }},
        {"%f", [] { Format("%f", {"1,5"}); }},
    };
    for (const auto& [format, call] : cases) {
        try {
            call();
            ADD_FAILURE() << format << " did not raise";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.message(), "Format '" + format + "' invalid or incompatible with argument");
        }
    }
}

TEST(Format, FloatToStrGivesTheShortestGermanText) {
    const std::vector<std::pair<double, const char*>> cases = {
        {0.0, "0"},
        {1.5, "1,5"},
        {-2.25, "-2,25"},
        {1.0 / 3.0, "0,333333333333333"},
        {0.1 + 0.2, "0,3"},
        {100.0, "100"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1e20, "1E20"},
        {0.0001, "0,0001"},
        {0.00001, "1E-5"},
        {-1.5e-10, "-1,5E-10"},
        {2.0 / 3.0, "0,666666666666667"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(FloatToStr(value), text) << value;
}

TEST(Format, StrToFloatAnyAcceptsCommaOrPoint) {
    const std::vector<std::pair<const char*, double>> good = {
        {"1,5", 1.5}, {"1.5", 1.5}, {" -2,25 ", -2.25}, {"+3", 3.0}, {"1e3", 1000.0},
        {"1,5E-1", 0.15}, {",5", 0.5}, {"7.", 7.0}, {"3600", 3600.0},
    };
    for (const auto& [text, expected] : good) {
        double v = -99;
        EXPECT_TRUE(StrToFloatAny(text, v)) << text;
        EXPECT_DOUBLE_EQ(v, expected) << text;
    }
    for (const char* text : {"", " ", "abc", "1,2,3", "1.234,5", ",", "1e", "inf", "nan", "0x10", "1 2"}) {
        double v = -99;
        EXPECT_FALSE(StrToFloatAny(text, v)) << text;
        EXPECT_EQ(v, -99) << text;
    }
}

}  // namespace
}  // namespace vexa
