/*
 * Checks how a parameter list is read: a table drives the two switches that carry a value, single
 * calls cover those that stand alone and the text comparison. Letter case is ignored in switch
 * names but counts in the compared texts. The lists are passed in directly, so no guardian has to
 * run.
 */
#include <gtest/gtest.h>

#include "guardian/program/GuardianSwitches.h"

namespace vexa {

namespace {

using P = TGuardianSwitches::TParams;

struct ValuedCase {
    P params;
    // std::nullopt means the switch was not given; an empty string means it was given without a
    // value.
    std::optional<std::string> disable;
    std::optional<std::string> enable;
};

}  // namespace

TEST(GuardianSwitches, ValuedSwitchesTakeTheirValue) {
    // A value may follow in the next parameter unless that begins with a switch character:
    // "/DISABLE", "/X" gives "". Only one colon is dropped, so "/DISABLE::x" gives ":x", and the
    // first of two equal switches wins.
    const std::vector<ValuedCase> table = {
        {{"/DISABLE:Foo"}, "Foo", std::nullopt},
        {{"/DISABLEFoo"}, "Foo", std::nullopt},
        {{"-disable:Foo"}, "Foo", std::nullopt},
        {{"/DISABLE:"}, "", std::nullopt},
        {{"/DISABLE::x"}, ":x", std::nullopt},
        {{"/DISABLE", "VEXA_MailService"}, "VEXA_MailService", std::nullopt},
        {{"/DISABLE", "/X"}, "", std::nullopt},
        {{"/DISABLE", "-X"}, "", std::nullopt},
        {{"/DISABLE"}, "", std::nullopt},
        {{"\\DISABLE:*"}, std::nullopt, std::nullopt},
        {{"DISABLE:*"}, std::nullopt, std::nullopt},
        {{"/ENABLE", "Foo"}, std::nullopt, "Foo"},
        {{"-Enable:*"}, std::nullopt, "*"},
        {{"/DISABLE:*", "/ENABLE:*"}, "*", "*"},
        {{"/ENABLE:a", "/ENABLE:b"}, std::nullopt, "a"},
        {{"/X", "/DISABLE:Foo bar"}, "Foo bar", std::nullopt},
    };
    for (const auto& c : table) {
        std::string text;
        for (const auto& p : c.params) text += p + " ";
        // Both modes are asked for every row, so neither switch may answer for the other.
        EXPECT_EQ(TGuardianSwitches::DisableMode(c.params), c.disable) << text;
        EXPECT_EQ(TGuardianSwitches::EnableMode(c.params), c.enable) << text;
    }
}

TEST(GuardianSwitches, ExactSwitchesAcceptThreeSwitchCharacters) {
    // The backslash counts here, whereas the valued switches ignore "\DISABLE:*".
    EXPECT_TRUE(TGuardianSwitches::HelpMode(P{"\\HELP"}));
    EXPECT_TRUE(TGuardianSwitches::HelpMode(P{"-?"}));
    EXPECT_TRUE(TGuardianSwitches::HelpMode(P{"/help"}));
    EXPECT_FALSE(TGuardianSwitches::HelpMode(P{"/HELPME"}));
    EXPECT_FALSE(TGuardianSwitches::HelpMode(P{"HELP"}));
    EXPECT_TRUE(TGuardianSwitches::StopMode(P{"/x", "\\stop"}));
    EXPECT_FALSE(TGuardianSwitches::StopMode(P{"/STOPP"}));
    EXPECT_TRUE(TGuardianSwitches::StartMode(P{"-Start"}));
    EXPECT_FALSE(TGuardianSwitches::StartMode(P{"/STOP"}));
}

TEST(GuardianSwitches, MatchesAnyTextIsPlainEquality) {
    EXPECT_TRUE(TGuardianSwitches::MatchesAnyText("*", {"*", "A"}));
    EXPECT_TRUE(TGuardianSwitches::MatchesAnyText("A", {"*", "A"}));
    // The star is no wildcard: "A*" does not match "AB".
    EXPECT_FALSE(TGuardianSwitches::MatchesAnyText("A*", {"*", "AB"}));
    EXPECT_FALSE(TGuardianSwitches::MatchesAnyText("a", {"*", "A"}));
}

}  // namespace vexa
