/*
 * Checks the function that inserts a break character into long runs of text without separators. A
 * table fixes the exact break positions around the limit, and further cases cover which characters
 * end a run and how surrogate pairs are kept whole. Removing the inserted characters must give
 * back the input.
 */
#include <gtest/gtest.h>

#include "ui/core/BreakLongRuns.h"

namespace vexa::ui {
namespace {

const QChar CR(u'\r');

QString xs(int n) { return QString(n, QChar(u'x')); }

struct BreakCase {
    const char* name;
    QString input;
    std::vector<qsizetype> breaksAt;  // 1-based positions of the inserted CR in the result
};

TEST(BreakLongRuns, BreaksAsTheTableSays) {
    const QString words = [] {
        QString s;
        while (s.size() < 6000) s += QStringLiteral("wort ");
        return s;
    }();
    // A break follows 4098 characters of a run. With 10000 letters the first break is at 4099, and
    // another 4098 letters put the second at 4099 + 4099 = 8198. In the last row the run starts
    // after the blank, so the break comes after 2 + 4098 characters, at 4101.
    const std::vector<BreakCase> cases = {
        {"short text", xs(10), {}},
        {"exactly 4096", xs(4096), {}},
        {"4098: last position never visited", xs(4098), {}},
        {"4099", xs(4099), {4099}},
        {"5000", xs(5000), {4099}},
        {"10000", xs(10000), {4099, 8198}},
        {"words with blanks", words, {}},
        {"run after a separator reaches the end", QStringLiteral("a b") + xs(4200), {4101}},
    };
    for (const BreakCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = BreakLongRuns(c.input, CR);
        ASSERT_EQ(out.size(), c.input.size() + static_cast<qsizetype>(c.breaksAt.size()));
        std::vector<qsizetype> found;
        for (qsizetype i = 0; i < out.size(); ++i) {
            if (out.at(i) == CR) found.push_back(i + 1);
        }
        EXPECT_EQ(found, c.breaksAt);
        QString without = out;
        without.remove(CR);
        EXPECT_EQ(without, c.input);
    }
}

TEST(BreakLongRuns, SeparatorsResetTheRun) {
    for (char16_t sep : {u'\t', u'\n', u'\v', u'\r', char16_t(28), u' '}) {
        const QString input = xs(4000) + QChar(sep) + xs(4000);
        EXPECT_EQ(BreakLongRuns(input, QChar(u'|')), input) << int(sep);
    }
    // The break character itself separates too; a character above 255 does not.
    const QString withBreakChar = xs(4000) + QChar(u'|') + xs(4000);
    EXPECT_EQ(BreakLongRuns(withBreakChar, QChar(u'|')), withBreakChar);
    // U+2003 is a space in Unicode, yet the run continues across it, so 8001 characters without a
    // separator have to be broken.
    const QString withNbsp = xs(4000) + QChar(0x2003) + xs(4000);
    EXPECT_NE(BreakLongRuns(withNbsp, QChar(u'|')), withNbsp);
}

TEST(BreakLongRuns, NeverSplitsASurrogatePair) {
    // 4097 letters, then emoji: the break falls where the 4098th code unit is a high
    // surrogate and goes behind the whole pair instead.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // U+1F600, two code units
    QString input = xs(4097);
    for (int i = 0; i < 10; ++i) input += emoji;
    const QString out = BreakLongRuns(input, CR);
    const qsizetype at = out.indexOf(CR);
    ASSERT_GT(at, 0);
    EXPECT_TRUE(out.at(at - 1).isLowSurrogate());
    EXPECT_FALSE(out.at(at + 1).isLowSurrogate());
    QString without = out;
    without.remove(CR);
    EXPECT_EQ(without, input);
    // Counted in code points, the result is longer by just the break. A split pair would add more,
    // as each half would count on its own.
    EXPECT_TRUE(out.toStdU32String().size() == input.toStdU32String().size() + 1);
}

}  // namespace
}  // namespace vexa::ui
