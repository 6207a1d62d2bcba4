#include "framework/core/StringList.h"

#include <gtest/gtest.h>

namespace vexa {
namespace {

TEST(StringList, TextJoinsWithCrLfAndSplitsAtAnyLineBreak) {
    TStringList list;
    list.SetText("a\r\nb\nc\rd\r\n\r\ne");
    ASSERT_EQ(list.Count(), 6);
    EXPECT_EQ(list[3], "d");
    EXPECT_EQ(list[4], "");
    EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\nd\r\n\r\ne\r\n");
    list.SetText("only\r\n");
    EXPECT_EQ(list.Count(), 1);  // a final break adds no empty line
    list.SetText("");
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Text(), "");
}

TEST(StringList, ValuesByNameIgnoreCaseAndEmptyValueRemovesTheLine) {
    TStringList list;
    list.SetText("Server=mail.example\r\nnoseparator\r\nurl=a=b\r\nPort=25");
    EXPECT_EQ(list.Values("SERVER"), "mail.example");
    EXPECT_EQ(list.Values("url"), "a=b");  // value runs to the end, "=" included
    EXPECT_EQ(list.Values("missing"), "");
    EXPECT_EQ(list.IndexOfName("port"), 3);
    EXPECT_EQ(list.Names(1), "");
    EXPECT_EQ(list.ValueFromIndex(1), "");
    EXPECT_EQ(list.Names(2), "url");

    list.SetValue("PORT", "587");  // replaces in place, keeping the line's position
    EXPECT_EQ(list[3], "PORT=587");
    list.SetValue("New", "x");
    EXPECT_EQ(list[4], "New=x");
    list.SetValue("server", "");
    EXPECT_EQ(list.IndexOfName("Server"), -1);
    list.SetValue("absent", "");
    EXPECT_EQ(list.Count(), 4);
}

TEST(StringList, CaseSensitiveListComparesExactly) {
    TStringList list;
    list.Add("UIDL-A");
    EXPECT_EQ(list.IndexOf("uidl-a"), 0);
    list.SetCaseSensitive(true);
    EXPECT_EQ(list.IndexOf("uidl-a"), -1);
    EXPECT_EQ(list.IndexOf("UIDL-A"), 0);
    TStringList umlauts;
    umlauts.Add("\xC3\x84rger");  // Ärger
    EXPECT_EQ(umlauts.IndexOf("\xC3\xA4RGER"), 0);
}

TEST(StringList, SortedListKeepsOrderAndHonoursDuplicates) {
    TStringList list;
    list.SetSorted(true);
    for (const char* s : {"delta", "Alpha", "charlie", "bravo", "ALPHA"}) list.Add(s);
    EXPECT_EQ(list.Text(), "Alpha\r\nbravo\r\ncharlie\r\ndelta\r\n");  // dupIgnore, case-insensitive
    EXPECT_EQ(list.IndexOf("CHARLIE"), 2);
    list.Duplicates = TDuplicates::dupError;
    EXPECT_THROW(list.Add("BRAVO"), EStringListError);
    list.Duplicates = TDuplicates::dupAccept;
    list.Add("bravo");
    EXPECT_EQ(list.Count(), 5);
    EXPECT_THROW(list.Insert(0, "x"), EStringListError);
}

TEST(StringList, CommaTextQuotesWhatNeedsIt) {
    TStringList list;
    for (const char* s : {"plain", "with blank", "say \"hi\"", "", "a,b"}) list.Add(s);
    const std::string text = list.CommaText();
    EXPECT_EQ(text, "plain,\"with blank\",\"say \"\"hi\"\"\",,\"a,b\"");
    TStringList back;
    back.SetCommaText(text);
    EXPECT_EQ(back.Text(), list.Text());
    back.SetCommaText("a b, c");  // blanks delimit too unless strict
    EXPECT_EQ(back.Text(), "a\r\nb\r\nc\r\n");
}

TEST(StringList, IndexOutOfRangeRaises) {
    TStringList list;
    list.Add("x");
    try {
        list.Delete(5);
        FAIL();
    } catch (const EStringListError& e) {
        EXPECT_EQ(e.message(), "List index out of bounds (5)");
    }
    EXPECT_THROW((void)list[-1], EStringListError);
}

}  // namespace
}  // namespace vexa
