// Texts far longer than anyone reads in a box (a peer's message, a value from a file):
// the box lays out a bounded part and opens at once; the caller and the history keep
// the whole text.
#include <QScrollArea>
#include <QScrollBar>

#include <chrono>

#include "tests/ui/dialogs/DialogTestFixture.h"
#include "ui/dialogs/BoundedText.h"

namespace vexa::test {
namespace {

using namespace ui;
using Clock = std::chrono::steady_clock;

std::size_t utf8Size(const QString& s) { return static_cast<std::size_t>(s.toUtf8().size()); }

TEST(BoundedShownText, CutsAtACharacterBoundaryWithAnEllipsis) {
    const QString ellipsis(QChar(u'\u2026'));
    struct Case {
        const char* name;
        QString unit;  // repeated to beyond the bound
        bool oneCharacter;  // the unit is never cut
    };
    const Case cases[] = {
        {"ASCII words", QStringLiteral("ab "), false},
        {"two-byte letters", QStringLiteral("äöü"), false},
        {"three-byte signs", QStringLiteral("€x"), false},
        {"surrogate pairs", QString::fromUtf8("\xF0\x9F\x98\x80"), true},
        {"a letter with its accent", QStringLiteral("e\u0301"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = c.unit.repeated(static_cast<qsizetype>(kShownTextBytes / utf8Size(c.unit)) + 7);
        const QString shown = BoundedShownText(text);
        ASSERT_TRUE(shown.endsWith(ellipsis));
        const QString kept = shown.chopped(1);
        EXPECT_LE(utf8Size(kept), kShownTextBytes);
        EXPECT_GT(utf8Size(kept), kShownTextBytes - 8);
        EXPECT_TRUE(text.startsWith(kept));
        // No half of a pair, no letter without its accent.
        if (c.oneCharacter) {
            EXPECT_EQ(kept.size() % c.unit.size(), 0) << kept.size();
        }
        // A code point is never split.
        EXPECT_EQ(QString::fromUtf8(kept.toUtf8()), kept);
    }
    // A text within the bound comes back as it is, also one just at the bound.
    const QString atBound(static_cast<qsizetype>(kShownTextBytes), QChar(u'x'));
    EXPECT_EQ(BoundedShownText(atBound), atBound);
    EXPECT_EQ(BoundedShownText(atBound + QStringLiteral("y")), atBound + ellipsis);
    EXPECT_EQ(BoundedShownText(QStringLiteral("kurz")), QStringLiteral("kurz"));
}

// Lines are bounded as bytes are: a text of more lines shows its first kShownLines, the
// last one followed by "…" (CR LF one break; a tab a piece of its own), and one of just
// that many lines stays whole.
TEST(BoundedShownText, BoundsTheLinesShown) {
    const QString ellipsis(QChar(u'\u2026'));
    struct Case {
        const char* name;
        QString separator;
    };
    const Case cases[] = {
        {"LF", QStringLiteral("\n")},        {"CR", QStringLiteral("\r")},
        {"CR LF", QStringLiteral("\r\n")},  {"tab", QStringLiteral("\t")},
        {"line separator", QStringLiteral("\u2028")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString line = QStringLiteral("a") + c.separator;
        const QString shown = BoundedShownText(line.repeated(3 * kShownLines));
        EXPECT_EQ(shown, line.repeated(kShownLines - 1) + QStringLiteral("a") + ellipsis);
        const QString fits = line.repeated(kShownLines - 1) + QStringLiteral("a");
        EXPECT_EQ(BoundedShownText(fits), fits);
    }
}

// Two megabytes of words, in the task dialog and in the classic form: the box opens at
// once (laying out the whole text took minutes), shows the start of the text, scrolls to
// the end of what it shows, and the history keeps every character.
TEST_F(DialogTest, AHugeErrorOpensAtOnceAndScrolls) {
    QWidget owner;
    owner.setObjectName(QStringLiteral("Owner"));
    owner.resize(400, 300);
    owner.show();
    const QString huge = QStringLiteral("ab ").repeated(700000);
    for (const bool taskDialogs : {true, false}) {
        SCOPED_TRACE(taskDialogs ? "task dialog" : "classic form");
        platform_dialogs::SetUseLatestCommonDialogs(taskDialogs);
        Clock::time_point start;
        Clock::duration opened{};
        int scrollMaximum = 0;
        int scrolledTo = -1;
        const auto show = [&](const QString& text, const char* png) {
            responder->then([&, png](QDialog& dialog, SeenDialog& seen) {
                opened = Clock::now() - start;
                auto* scroller = dialog.findChild<QScrollArea*>(QStringLiteral("vx_ContentScroller"));
                ASSERT_NE(scroller, nullptr);
                QScrollBar* bar = scroller->verticalScrollBar();
                scrollMaximum = bar->maximum();
                bar->setValue(bar->maximum());
                scrolledTo = bar->value();
                SaveWidgetPng(dialog, png);
                DialogResponder::Click(mrOk)(dialog, seen);
            });
            start = Clock::now();
            Tvx_Dialogs::ShowError(&owner, text);
        };
        // A box with as much text as a box lays out, timed on this machine as it is
        // loaded now (right before and after): the huge text costs no more than that.
        show(QStringLiteral("ab ").repeated(static_cast<qsizetype>(kShownTextBytes / 3)), "dialog-long-error");
        const Clock::duration baseline = opened;
        show(huge, taskDialogs ? "dialog-huge-error-scrolled" : "dialog-huge-error-classic-scrolled");
        const Clock::duration hugeOpened = opened;
        const SeenDialog& box = responder->Seen().back();
        EXPECT_EQ(box.owner, QStringLiteral("Owner"));
        EXPECT_TRUE(box.content.startsWith(QStringLiteral("ab ab ")));
        EXPECT_TRUE(box.content.endsWith(QChar(u'\u2026')));
        EXPECT_LE(utf8Size(box.content), kShownTextBytes + 3);
        EXPECT_GT(scrollMaximum, 0) << "the text scrolls inside the box";
        EXPECT_EQ(scrolledTo, scrollMaximum);
        ASSERT_GE(THistorie::Instance().Count(), 1);
        // (The classic path records the text trimmed.)
        EXPECT_EQ(THistorie::Instance().Item(0).Content.trimmed(), huge.trimmed());
        // The reference again, after the huge text: the load of the moment on both sides.
        show(QStringLiteral("ab ").repeated(static_cast<qsizetype>(kShownTextBytes / 3)), "dialog-long-error");
        const Clock::duration slowerBaseline = std::max(baseline, opened);
        EXPECT_LT(hugeOpened, std::max<Clock::duration>(std::chrono::seconds(2), 5 * slowerBaseline))
            << std::chrono::duration_cast<std::chrono::milliseconds>(hugeOpened).count() << " ms, a box of 64 KiB "
            << std::chrono::duration_cast<std::chrono::milliseconds>(slowerBaseline).count() << " ms";
    }
}

// 64 KiB of one-character lines (or tab stops) opens in the same order of time as a box
// of 64 KiB of words, the two timed in turns in this run; the history keeps every line.
TEST_F(DialogTest, ABoxOfShortLinesOpensAsOneOfWords) {
    QWidget owner;
    owner.setObjectName(QStringLiteral("Owner"));
    owner.resize(400, 300);
    owner.show();
    Clock::time_point start;
    Clock::duration opened{};
    const auto show = [&](const QString& text, const char* png) {
        responder->then([&, png](QDialog& dialog, SeenDialog& seen) {
            opened = Clock::now() - start;
            SaveWidgetPng(dialog, png);
            DialogResponder::Click(mrOk)(dialog, seen);
        });
        start = Clock::now();
        Tvx_Dialogs::ShowError(&owner, text);
        return opened;
    };
    const QString words = QStringLiteral("ab ").repeated(static_cast<qsizetype>(kShownTextBytes / 3));
    for (const char* separator : {"\n", "\r", "\t"}) {
        SCOPED_TRACE(separator);
        const QString lines = (QStringLiteral("a") + QString::fromLatin1(separator))
                                  .repeated(static_cast<qsizetype>(kShownTextBytes / 2));
        const Clock::duration baseline = show(words, "dialog-64k-words");
        const Clock::duration took = show(lines, "dialog-64k-short-lines");
        // Laying the lines out whole took six times as long as the words.
        EXPECT_LT(took, std::max<Clock::duration>(std::chrono::seconds(1), 3 * baseline))
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms, 64 KiB of words "
            << std::chrono::duration_cast<std::chrono::milliseconds>(baseline).count() << " ms";
        const SeenDialog& box = responder->Seen().back();
        EXPECT_TRUE(box.content.endsWith(QChar(u'\u2026')));
        EXPECT_EQ(THistorie::Instance().Item(0).Content.trimmed(), lines.trimmed());
    }
}

}  // namespace
}  // namespace vexa::test
