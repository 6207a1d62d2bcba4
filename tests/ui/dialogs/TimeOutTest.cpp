/*
 * Checks how a message dialog answers itself after a time-out. The countdown text is tested alone
 * as a pure function; the other tests run a real dialog, in which the responder clicks, looks or
 * leaves it alone while the blocking call waits. The returned button and the AnswerTyp in the
 * history then tell whether the time-out or the user answered.
 */
#include <QElapsedTimer>

#include "tests/ui/dialogs/DialogTestFixture.h"
#include "ui/dialogs/TimeOutHandler.h"

namespace vexa::test {
namespace {

using namespace ui;

// Milliseconds are rounded to the nearest second: 4400 gives 4 and 4600 gives 5. 1234567 gives
// 1235, written with a dot between the thousands, and a negative rest gives 0. The ampersand is
// removed wherever it stands, so "N&o to All" reads "No to All".
TEST(TimeOutCountdown, RoundsSecondsAndDropsTheAccelerator) {
    struct Case {
        double remainingMs;
        const char* caption;
        const char* line;
    };
    const std::vector<Case> cases = {
        {10000, "&Yes", "Diese Meldung wird in 10 Sekunden automatisch mit \"Yes\" beantwortet."},
        {4400, "&Yes", "Diese Meldung wird in 4 Sekunden automatisch mit \"Yes\" beantwortet."},
        {4600, "N&o to All", "Diese Meldung wird in 5 Sekunden automatisch mit \"No to All\" beantwortet."},
        {1234567, "OK", "Diese Meldung wird in 1.235 Sekunden automatisch mit \"OK\" beantwortet."},
        {-300, "OK", "Diese Meldung wird in 0 Sekunden automatisch mit \"OK\" beantwortet."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TMessageDlgTimeOutHandler::CountdownLine(c.remainingMs, QString::fromUtf8(c.caption)),
                  QString::fromUtf8(c.line));
    }
}

TEST_F(DialogTest, TimeOutAnswersWithTheDefaultButtonShowingBarAndCountdown) {
    SeenDialog atStart;
    SeenDialog later;
    responder->then([&](QDialog& dialog, SeenDialog& seen) {
        atStart = seen;
        // Look again a little later: the bar has fallen.
        auto* task = dynamic_cast<TTaskDialogWindow*>(&dialog);
        // At 700 ms about 1300 of the 2000 ms remain, which is 65 per cent of the time and rounds
        // to 1 second; the checks on the later progress and text rest on this. With the dialog as
        // context object, the timer cannot fire after the dialog is destroyed.
        QTimer::singleShot(700, &dialog, [task, &later] {
            later.progress = task->ProgressValue();
            later.content = task->ShownContent();
            SaveWidgetPng(*task, "task-dialog-timeout");
        });
    });
    QElapsedTimer clock;
    clock.start();
    const int result = Tvx_Dialogs::MessageDlg(QStringLiteral("Weiter?"), QStringLiteral("Der Export ist fertig."),
                                               mtConfirmation, {mbYes, mbNo}, 0, QString(), {}, 2000);
    const qint64 took = clock.elapsed();
    EXPECT_EQ(result, mrYes);
    // The answer may come up to 100 ms early or almost four seconds late, which leaves room for
    // timer accuracy and a busy machine.
    EXPECT_GE(took, 1900);
    EXPECT_LT(took, 6000);
    EXPECT_TRUE(atStart.progressVisible);
    EXPECT_GE(atStart.progress, 90);
    EXPECT_EQ(atStart.content,
              "Der Export ist fertig.\n\nDiese Meldung wird in 2 Sekunden automatisch mit \"Yes\" beantwortet.");
    EXPECT_LT(later.progress, 80);
    EXPECT_GT(later.progress, 0);
    EXPECT_TRUE(later.content.startsWith("Der Export ist fertig.\n\nDiese Meldung wird in 1 Sekunden"))
        << later.content.toStdString();
    ASSERT_EQ(THistorie::Instance().Count(), 1);
    EXPECT_EQ(THistorie::Instance().Item(0).AnswerTyp, atTimeOut);
    EXPECT_EQ(THistorie::Instance().Item(0).Result, mrYes);
}

TEST_F(DialogTest, ShortTimeOutHasNeitherBarNorCountdown) {
    responder->then(DialogResponder::Leave());
    QElapsedTimer clock;
    clock.start();
    // Leave does not answer the dialog, so the result mrOk comes from the time-out. The spaces
    // around the text are missing from the content seen below, and no countdown line follows it.
    EXPECT_EQ(Tvx_Dialogs::MessageDlg(QStringLiteral("  Kurz.  "), mtInformation, {mbOK, mbCancel}, 0, QString(), {},
                                      1000),
              mrOk);
    EXPECT_GE(clock.elapsed(), 1000);
    const SeenDialog& seen = responder->Seen().back();
    EXPECT_FALSE(seen.progressVisible);
    EXPECT_EQ(seen.content, "Kurz.");
    EXPECT_EQ(THistorie::Instance().Item(0).AnswerTyp, atTimeOut);
}

TEST_F(DialogTest, NoTimeOutWithoutAnEnabledDefaultButton) {
    // The callback disables the default button: the dialog waits for the user.
    responder->then([](QDialog& dialog, SeenDialog& seen) {
        // The click comes a full second after the 300 ms time-out would have run. A time-out that
        // still fired would have answered first with Yes, so the result mrNo shows that the dialog
        // waited.
        QTimer::singleShot(1300, &dialog, [&dialog] {
            SeenDialog ignored;
            DialogResponder::Click(mrNo)(dialog, ignored);
        });
        EXPECT_FALSE(seen.progressVisible);
    });
    EXPECT_EQ(Tvx_Dialogs::MessageDlg(QStringLiteral("Frage"), mtConfirmation, {mbYes, mbNo}, 0, QString(), {}, 300,
                                      [](Tvx_CustomTaskDialog& d) {
                                          for (const auto& b : d.Buttons()) {
                                              if (b->ModalResult == mrYes) b->Enabled = false;
                                          }
                                      }),
              mrNo);
    EXPECT_EQ(THistorie::Instance().Item(0).AnswerTyp, atDialog);
}

TEST_F(DialogTest, UserAnswerBeforeTheTimeOutCountsAsDialog) {
    responder->then(DialogResponder::Click(mrNo));
    // The time-out of ten seconds is set but the click comes first, so the history must record the
    // user's answer.
    EXPECT_EQ(Tvx_Dialogs::MessageDlg(QStringLiteral("Frage"), mtConfirmation, {mbYes, mbNo}, 0, QString(), {}, 10000),
              mrNo);
    EXPECT_EQ(THistorie::Instance().Item(0).AnswerTyp, atDialog);
}

}  // namespace
}  // namespace vexa::test
