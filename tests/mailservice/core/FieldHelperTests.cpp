#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailservice/core/FieldHelper.h"

using namespace vexa;

TEST(FieldHelper, ValueOfTheFirstMatchingLine) {
    const std::string text = "scope=a\r\nScope=b\nkey = v \rempty=\nnoequals";
    struct Case {
        std::string name, value;
    };
    for (const Case& c : {Case{"SCOPE", "a"}, Case{"key ", " v "}, Case{"key", ""}, Case{"empty", ""},
                          Case{"missing", ""}, Case{"noequals", ""}})
        EXPECT_EQ(TFieldHelper::GetValue(text, c.name), c.value) << c.name;
    EXPECT_EQ(TFieldHelper::GetValue(std::string("a=x=y"), "A"), "x=y");
}

TEST(FieldHelper, LinesEndAtCrLfLfOrCr) {
    EXPECT_EQ(TFieldHelper::ToStringArray(std::string("a\r\nb\nc\rd")), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(TFieldHelper::ToStringArray(std::string("a\n\nb\n")), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(TFieldHelper::ToStringArray(std::string()).empty());
    EXPECT_EQ(IfThen(true, 1, 2), 1);
}
