/*
 * Checks the dialog history both as text and as a list of entries. Entries come newest first, each
 * with a timestamped head, its texts, the answer and a separator line. The tests fill the one
 * shared history through answered dialogs or by direct calls and then read it back, so they count
 * on the fixture having emptied it before.
 */
#include <QPlainTextEdit>
#include <QRegularExpression>

#include "tests/ui/dialogs/DialogTestFixture.h"

namespace vexa::test {
namespace {

using namespace ui;

const QString kSeparator(73, QChar(0x2014));
// Captures what follows the timestamp, leading blank included, so the expectations don't depend on
// the clock.
const QRegularExpression kHead(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}( .*)$"));

QStringList historyLines() { return THistorie::Instance().Text().split(QChar(u'\n')); }

QString headTail(const QString& line) {
    const QRegularExpressionMatch m = kHead.match(line);
    // A line without a timestamp yields a text that fails the comparison and shows the line.
    return m.hasMatch() ? m.captured(1) : QStringLiteral("<no head: %1>").arg(line);
}

TEST_F(DialogTest, HistoryShowsEachDialogWithItsAnswer) {
    responder->then(DialogResponder::Click(mrYes));
    Tvx_Dialogs::MessageDlg(QStringLiteral("Speichern?"), QStringLiteral("Zeile 1\rZeile 2\r\nZeile 3"),
                            mtConfirmation, {mbYes, mbNo}, 0);
    const QStringList lines = historyLines();
    // Head, title, three content lines, answer and separator make seven. CR and CR LF each count
    // as one break, and no line break follows the last separator.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(headTail(lines[0]), " MessageDlg Dialog");
    EXPECT_EQ(lines[1], "Speichern?");
    EXPECT_EQ(lines[2], "  Zeile 1");
    EXPECT_EQ(lines[3], "  Zeile 2");
    EXPECT_EQ(lines[4], "  Zeile 3");
    EXPECT_EQ(lines[5], "mrYes");
    EXPECT_EQ(lines[6], kSeparator);
}

TEST_F(DialogTest, HistoryEntryKindsAndResults) {
    Tvx_Dialogs::AddToHistoryStack(QString(), QStringLiteral("alt"), mtWarning, {mbOK}, mbOK, QString(), atOldStyle, 1);
    Tvx_Dialogs::AddToHistoryStack(QStringLiteral("auto"), QString(), mtWarning, {mbYes, mbNo}, mbYes, QString(),
                                   atAutoAnswered, 6);
    Tvx_Dialogs::AddToHistoryStack(QStringLiteral("zeit"), QString(), mtWarning, {mbOK}, mbOK, QString(), atTimeOut,
                                   mrNoToAll);
    // -1 belongs to no named answer and is written as a number, like the 0 of the exception entry.
    Tvx_Dialogs::AddToHistoryStack(QStringLiteral("hilfe"), QString(), mtWarning, {mbHelp}, mbHelp, QString(),
                                   atDialog, -1);
    THistorieItem::Create(std::runtime_error("Datenbank nicht erreichbar"));
    const QStringList lines = historyLines();
    const QStringList expected = {
        " Exception", "std::runtime_error", "  Datenbank nicht erreichbar", "Unbekannt 0", kSeparator,
        " MessageDlg Dialog", "hilfe", "Unbekannt -1", kSeparator,
        " MessageDlg TimeOut Dialog", "zeit", "mrNoToAll", kSeparator,
        " MessageDlg Automatisch beantworteter Dialog", "auto", "mrYes", kSeparator,
        " MessageDlg OldStyle Dialog", "  alt", "mrOK", kSeparator,
    };
    ASSERT_EQ(lines.size(), expected.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString shown = kHead.match(lines[i]).hasMatch() ? headTail(lines[i]) : lines[i];
        EXPECT_EQ(shown, expected[i]) << "line " << i;
    }
}

TEST_F(DialogTest, HistoryKeepsAtMost1001EntriesWhileNoViewerIsOpen) {
    auto record = [](int n) {
        for (int i = 0; i < n; ++i) {
            Tvx_Dialogs::AddToHistoryStack(QString(), QString::number(i), mtCustom, {mbOK}, mbOK, QString(), atDialog,
                                           1);
        }
    };
    // Numbers 0 to 1001 go in and 0 is dropped, so the last index, 1000, holds 1.
    record(1002);
    EXPECT_EQ(THistorie::Instance().Count(), 1001);
    EXPECT_EQ(THistorie::Instance().Item(1000).Content, "1");  // the oldest went

    QWidget host;
    THistorieFrame* viewer = THistorie::Instance().CreateView(&host);
    int notified = 0;
    viewer->OnChangeHistorie = [&](THistorieFrame& frame) {
        ++notified;
        frame.Collect();
    };
    // An open viewer suspends the limit: 1001 + 10 = 1011, with one notification per entry.
    record(10);
    EXPECT_EQ(THistorie::Instance().Count(), 1011);
    EXPECT_EQ(notified, 10);
    // 30 characters cover the 19 of the timestamp and " MessageDlg", so this compares the start of
    // the newest head.
    EXPECT_TRUE(viewer->Memo()->toPlainText().startsWith(THistorie::Instance().Text().left(30)));
    EXPECT_TRUE(viewer->Memo()->isReadOnly());
    delete viewer;  // NOLINT: the viewer is a Qt child; closing it is deleting it
    EXPECT_EQ(THistorie::Instance().Count(), 1011);
    // The limit takes effect with the next entry, not when the viewer closes: 1012 entries shrink
    // to 1001.
    record(1);
    EXPECT_EQ(THistorie::Instance().Count(), 1001);
}

TEST_F(DialogTest, HistoryViewerPicture) {
    // Both answers are queued up front because each call blocks until its dialog is closed.
    responder->then(DialogResponder::Click(mrNo)).then(DialogResponder::Click(mrOk));
    Tvx_Dialogs::MessageDlg(QStringLiteral("Verbindung löschen?"), QStringLiteral("Mandant 1"), mtConfirmation,
                            {mbYes, mbNo}, 0);
    Tvx_Dialogs::ShowMessage(QStringLiteral("Gespeichert."));
    QWidget host;
    host.resize(640, 300);
    THistorie::Instance().CreateView(&host);
    host.show();
    SaveWidgetPng(host, "dialog-history");
    EXPECT_EQ(THistorie::Instance().Count(), 2);
}

}  // namespace
}  // namespace vexa::test
