#include "framework/strings/ServicesStringHelper.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vexa {
namespace {

using H = TServicesStringHelper;

TEST(ServicesStringHelper, DequoteRemovesOnePairAndUndoublesInnerQuotes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\"a\"\"b\"", "a\"b"},
        {"\"", "\""},
        {"\"abc", "\"abc"},
        {"abc\"", "abc\""},
        {"\"\"", ""},
        {"\"a\"b\"", "ab"},           // a single inner quote disappears
        {"\"a\"\"\"b\"", "a\"b"},     // three inner: one kept, one dropped
        {"\"\xC3\xA4\"", "\xC3\xA4"},  // characters, not bytes
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(H::Dequote(in, U'"'), out) << in;
    EXPECT_EQ(H::Dequote("'it''s'", U'\''), "it's");
    EXPECT_EQ(H::Dequote("\xC2\xAB" "x\xC2\xAB", U'\u00AB'), "x");  // a quote outside ASCII
}

TEST(ServicesStringHelper, EscapeControlCharsEscapesByCharacterCode) {
    const std::string prefix = "\xC3\xBD\xC3\xBF";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain text \xE2\x82\xAC \xC3\xA4", "plain text \xE2\x82\xAC \xC3\xA4"},
        {std::string(1, '\0'), std::string(1, '\0')},
        {"a\r\nb", prefix + "a{$0D}{$0A}b"},
        {"{", prefix + "{$7B}"},
        {"{$41}", prefix + "{$7B}{$24}41{$7D}"},
        {"\t", prefix + "{$09}"},
        {"\x1F\x20", prefix + "{$1F} "},
        {"\xC3\xBD\xC3\xBF", prefix + "{$FD}{$FF}"},  // the prefix itself is escaped
        {"\xC3\xBE", prefix + "{$FE}"},
        {"\xC3\xBC", "\xC3\xBC"},  // U+00FC is no marker
        {"\xC5\xB7", "\xC5\xB7"},  // U+0177 is above the escapable range
        {std::string("a\0\x01", 3), prefix + std::string("a\0{$01}", 7)},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(H::EscapeControlChars(in), out) << in;
}

TEST(ServicesStringHelper, PlainOperations) {
    EXPECT_EQ(H::Length("a\xF0\x9F\x98\x80\xC3\xA4"), 4u);  // the emoji counts two UTF-16 units
    EXPECT_TRUE(H::IsEmpty(""));
    EXPECT_FALSE(H::IsEmpty(" "));
    EXPECT_EQ(H::Trim(" \t\r\n a b \x01\x20"), "a b");
    EXPECT_EQ(H::Trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // no-break space is above the blank
    EXPECT_EQ(H::ToUpper("stra\xC3\x9F" "e \xC3\xA4\xC3\xB6\xC3\xBC"), "STRA\xC3\x9F" "E \xC3\x84\xC3\x96\xC3\x9C");
    EXPECT_EQ(H::ToUpper("abc", 0x0407), "ABC");
    EXPECT_EQ(H::ToUpper(""), "");
    std::string s = "b";
    EXPECT_EQ(H::Prepend(s, "a"), "ab");
    EXPECT_EQ(H::Append(s, "c"), "abc");
    EXPECT_EQ(s, "abc");
}

TEST(ServicesStringHelper, UseStringListPassesAFreshListAndLetsErrorsThrough) {
    std::string text;
    UseStringList([&](TStringList& list) {
        EXPECT_EQ(list.Count(), 0);
        list.SetValue("A", "1");
        EXPECT_EQ(list.Values("a"), "1");  // default settings: names without regard to case
        text = list.Text();
    });
    EXPECT_EQ(text, "A=1\r\n");
    EXPECT_THROW(UseStringList([](TStringList&) { throw std::runtime_error("boom"); }), std::runtime_error);
    UseStringList({});  // an empty procedure does nothing
}

}  // namespace
}  // namespace vexa
