/*
 * Checks the message box from the call to its answer: which buttons, texts and icon the dialog
 * gets, how its result comes back, and what the history keeps. Each test queues its answers, makes
 * the blocking call and then looks at the responder's record and the newest history entry. Two
 * tests call from a worker thread, where the main thread has to keep processing events for the
 * call to finish. The text helpers for GUIDs and exception messages are tested directly, without a
 * dialog.
 */
#include <QImage>
#include <QThread>

#include <atomic>
#include <thread>

#include "tests/ui/dialogs/DialogTestFixture.h"

namespace vexa::test {
namespace {

using namespace ui;

// The order in which a caller names the buttons has no effect: {mbNo, mbYes} still shows Yes
// before No. The default isn't simply the first button shown either: with Yes, OK and Cancel it is
// OK.
TEST_F(DialogTest, ButtonsAppearInFixedOrderWithTheirDefault) {
    struct Case {
        TMsgDlgButtons buttons;
        QStringList shown;
        QString defaultButton;
        // Compared with CalcDefaultButton itself, while defaultButton is read from the open
        // dialog, so the two must agree.
        TMsgDlgBtn calculated;
    };
    const std::vector<Case> cases = {
        {{mbOK, mbCancel}, {"OK", "Cancel"}, "OK", mbOK},
        {{mbNo, mbYes}, {"&Yes", "&No"}, "&Yes", mbYes},
        {{mbRetry, mbAbort, mbIgnore}, {"&Abort", "&Retry", "&Ignore"}, "&Abort", mbAbort},
        {{mbYesToAll, mbNoToAll, mbAll, mbClose, mbHelp},
         {"&All", "N&o to All", "Yes to &All", "&Help", "&Close"}, "&All", mbAll},
        {{mbCancel, mbOK, mbYes}, {"&Yes", "OK", "Cancel"}, "OK", mbOK},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tvx_Dialogs::CalcDefaultButton(c.buttons), c.calculated);
        responder->then(DialogResponder::Escape());
        // Esc gives mrCancel even for the sets that have no Cancel button.
        EXPECT_EQ(Tvx_Dialogs::MessageDlg(QStringLiteral("Frage"), QStringLiteral("Inhalt"), mtWarning, c.buttons, 0),
                  mrCancel);
        const SeenDialog& seen = responder->Seen().back();
        EXPECT_EQ(seen.buttons, c.shown);
        EXPECT_EQ(seen.defaultButton, c.defaultButton);
    }
    // With no buttons at all the calculation still returns a value, mbAbort.
    EXPECT_EQ(Tvx_Dialogs::CalcDefaultButton({}), mbAbort);
}

// An empty instruction is replaced by the caption of the type, except for mtCustom, which keeps an
// empty title under the application's name. A lone "&" is the way to get no title for the other
// types: mtWarning with "&" shows the caption "Warning" and an empty title.
TEST_F(DialogTest, CaptionsTitlesAndIconsFollowTheType) {
    struct Case {
        TMsgDlgType type;
        QString instruction;
        QString caption;
        QString title;
        QString icon;
    };
    const std::vector<Case> cases = {
        {mtWarning, "", "Warning", "Warning", "warning"},
        {mtError, "Fehlgeschlagen", "Error", "Fehlgeschlagen", "error"},
        {mtInformation, "", "Information", "Information", "information"},
        {mtConfirmation, "Sicher?", "Confirm", "Sicher?", "custom"},
        {mtCustom, "", ui::ApplicationTitle(), "", "none"},
        {mtCustom, "Titel", ui::ApplicationTitle(), "Titel", "none"},
        {mtWarning, "&", "Warning", "", "warning"},
    };
    for (const Case& c : cases) {
        // Several cases share a caption, so the trace adds the instruction to tell them apart.
        SCOPED_TRACE(c.caption.toStdString() + " " + c.instruction.toStdString());
        responder->then(DialogResponder::Click(mrOk));
        EXPECT_EQ(Tvx_Dialogs::MessageDlg(c.instruction, QStringLiteral("Der Inhalt"), c.type, {mbOK}, 0), mrOk);
        const SeenDialog& seen = responder->Seen().back();
        EXPECT_EQ(seen.kind, "task");
        EXPECT_EQ(seen.caption, c.caption);
        EXPECT_EQ(seen.title, c.title);
        EXPECT_EQ(seen.content, "Der Inhalt");
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_FALSE(seen.verificationVisible);
        EXPECT_FALSE(seen.progressVisible);
    }
}

TEST_F(DialogTest, ConfirmationShowsTheQuestionMarkUnlessTheCallbackGaveAnIcon) {
    bool questionShown = false;
    responder->then([&](QDialog& dialog, SeenDialog& seen) {
        // The window exists just while the call runs, so what is needed from it is copied into
        // locals here and checked after the call returns.
        auto& task = dynamic_cast<TTaskDialogWindow&>(dialog);
        questionShown = task.Owner().HasFlag(tfUseHiconMain) && !task.Owner().CustomMainIcon.isNull();
        // Snapshot returns an action; calling it at once with the same arguments takes the picture
        // and then clicks Yes.
        DialogResponder::Snapshot(QStringLiteral("task-dialog-confirmation"), DialogResponder::Click(mrYes))(dialog,
                                                                                                            seen);
    });
    EXPECT_EQ(Tvx_Dialogs::MessageDlg(QStringLiteral("Verbindung löschen?"),
                                      QStringLiteral("Die Verbindung \"Mandant 1\" wird entfernt.\rFortfahren?"),
                                      mtConfirmation, {mbYes, mbNo, mbCancel}, 0),
              mrYes);
    EXPECT_TRUE(questionShown);

    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QImage shown;
    responder->then([&](QDialog& dialog, SeenDialog& seen) {
        auto& task = dynamic_cast<TTaskDialogWindow&>(dialog);
        // Turned into a QImage so that its pixels can still be read once the dialog is gone.
        shown = task.Owner().CustomMainIcon.pixmap(16, 16).toImage();
        DialogResponder::Click(mrNo)(dialog, seen);
    });
    EXPECT_EQ(Tvx_Dialogs::MessageDlg(QStringLiteral("Frage"), QStringLiteral("Inhalt"), mtConfirmation,
                                      {mbYes, mbNo}, 0, QString(), {}, 0,
                                      [&](Tvx_CustomTaskDialog& d) { EXPECT_TRUE(d.IconFromPng(red)); }),
              mrNo);
    ASSERT_FALSE(shown.isNull());
    // A pixel in the middle of the 16 by 16 image, away from the edges.
    EXPECT_EQ(shown.pixelColor(8, 8), QColor(Qt::red));
}

// The callback can add to the dialog but not replace the caption and content passed to the call,
// because those are set after it has run. A button it adds stays, behind the standard ones, and
// its number comes back unchanged as the result.
TEST_F(DialogTest, CallbackRunsBeforeTheFixedPartsAreSet) {
    responder->then(DialogResponder::Click(42));
    const int result = Tvx_Dialogs::MessageDlg(
        QStringLiteral("Titel"), QStringLiteral("Inhalt"), mtInformation, {mbOK}, 0, QString(), {}, 0,
        [](Tvx_CustomTaskDialog& d) {
            d.Caption = QStringLiteral("überschrieben");
            d.SetText(QStringLiteral("überschrieben"));
            d.AddButton(QStringLiteral("Eigener Knopf"), 42);
        });
    EXPECT_EQ(result, 42);
    const SeenDialog& seen = responder->Seen().back();
    EXPECT_EQ(seen.caption, "Information");
    EXPECT_EQ(seen.content, "Inhalt");
    EXPECT_EQ(seen.buttons, (QStringList{"OK", "Eigener Knopf"}));
}

TEST_F(DialogTest, ShowMessageHasTheTitleAsCaptionAndOneOkButton) {
    responder->then(DialogResponder::Click(mrOk));
    Tvx_Dialogs::ShowMessage(QStringLiteral("Gespeichert."));
    const SeenDialog& seen = responder->Seen().back();
    EXPECT_EQ(seen.caption, ui::ApplicationTitle());
    EXPECT_EQ(seen.title, "");
    EXPECT_EQ(seen.icon, "none");
    EXPECT_EQ(seen.buttons, QStringList{"OK"});
    // The history was emptied in SetUp, so this one entry comes from the message above.
    ASSERT_EQ(THistorie::Instance().Count(), 1);
    EXPECT_EQ(THistorie::Instance().Item(0).Result, mrOk);

    responder->then(DialogResponder::Click(mrOk));
    // An empty message still opens a box. Without one, back() would be the earlier dialog, whose
    // content is not empty.
    Tvx_Dialogs::ShowMessage(QString());
    EXPECT_EQ(responder->Seen().back().content, "");
}

// The help button closes the box and its result is turned into -1, so a caller can't compare with
// mrHelp. Closing without a button gives mrCancel although only Yes and No were offered.
TEST_F(DialogTest, HelpAnswersMinusOneAndClosingWithoutButtonAnswersCancel) {
    responder->then(DialogResponder::Click(mrHelp));
    EXPECT_EQ(Tvx_Dialogs::MessageDlg(QStringLiteral("Hilfe?"), mtInformation, {mbOK, mbHelp}, 0), -1);
    responder->then(DialogResponder::Escape());
    EXPECT_EQ(Tvx_Dialogs::MessageDlg(QStringLiteral("Ja?"), mtConfirmation, {mbYes, mbNo}, 0), mrCancel);
}

TEST_F(DialogTest, LongContentIsBrokenForTheDialogButKeptWholeInTheHistory) {
    const QString longText(5000, QChar(u'x'));
    responder->then(DialogResponder::Click(mrOk));
    Tvx_Dialogs::MessageDlg(longText, mtInformation, {mbOK}, 0);
    const SeenDialog& seen = responder->Seen().back();
    // The label shows the inserted CR as a line break.
    EXPECT_EQ(seen.content.size(), 5001);
    // The break follows the first 4098 characters and leaves 902 for the second line: 4098 + 1 +
    // 902 = 5001.
    EXPECT_EQ(seen.content.at(4098), QChar(u'\n'));
    EXPECT_EQ(THistorie::Instance().Item(0).Content, longText);
}

// CheckGuid trims, changes to upper case and turns text it can't use into an empty string; a GUID
// without braces counts as such. ParseGuid accepts an empty string but throws on malformed text.
TEST_F(DialogTest, GuidTextsAreNormalisedOrDropped) {
    EXPECT_EQ(Tvx_Dialogs::CheckGuid(QStringLiteral("  {0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9} ")),
              QStringLiteral("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"));
    EXPECT_EQ(Tvx_Dialogs::CheckGuid(QStringLiteral("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9")), QString());
    EXPECT_EQ(Tvx_Dialogs::CheckGuid(QStringLiteral("kein guid")), QString());
    EXPECT_EQ(Tvx_Dialogs::ParseGuid(QString()), QString());
    EXPECT_THROW(Tvx_Dialogs::ParseGuid(QStringLiteral("{nope}")), std::exception);
}

// When the second line is the marker and text follows, the first two lines are dropped, and so is
// everything from a line starting with "at", in either case. "Erste, EXCEPT_LEER, Dritte, AT
// Prozedur, Fünfte" leaves "Dritte". A marker in the first line, or with nothing after it, is
// ordinary text; blanks at the end of the text still go.
TEST_F(DialogTest, ExceptionTextsAreCleanedOfTheirMarker) {
    struct Case {
        QString in;
        QString out;
    };
    const std::vector<Case> cases = {
        {"Erste\rEXCEPT_LEER\rDritte\rVierte\rat Modul.Prozedur", "Dritte\rVierte"},
        {"Erste\r\nEXCEPT_LEER\r\nDritte\r\nAT Prozedur\r\nFünfte", "Dritte"},
        {"Ohne Marker\rZeile", "Ohne Marker\rZeile"},
        {"EXCEPT_LEER steht vorn\r zweite ", "EXCEPT_LEER steht vorn\r zweite"},
        {"Eins\rEXCEPT_LEER", "Eins\rEXCEPT_LEER"},
    };
    for (const Case& c : cases) EXPECT_EQ(Tvx_Dialogs::ExceptionLeerCleanUp(c.in), c.out) << c.in.toStdString();
    try {
        Tvx_Dialogs::RaiseMessageDlgException(QStringLiteral("A\rEXCEPT_LEER\rB\rC\rAT X"));
        // Reached when nothing was thrown; FAIL ends the test here.
        FAIL();
    } catch (const Tvx_Dialogs::EDialogMessageException& e) {
        EXPECT_STREQ(e.what(), "B\rC");
    }
}

// The classic form has no separate title, so instruction and content are joined by a CR, which the
// dialog shows as a line break. The history follows suit: the instruction stays empty, the joined
// text is the content, and the GUID passed in is not recorded.
TEST_F(DialogTest, ClassicFormCombinesInstructionAndContent) {
    // Needs no reset at the end, since SetUp switches the task dialogs on again for each test.
    platform_dialogs::SetUseLatestCommonDialogs(false);
    responder->then(DialogResponder::Click(mrNo));
    EXPECT_EQ(Tvx_Dialogs::MessageDlg(QStringLiteral("Titel"), QStringLiteral("Inhalt"), mtConfirmation,
                                      {mbYes, mbNo}, 0, QStringLiteral("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"), {},
                                      5000),
              mrNo);
    const SeenDialog& seen = responder->Seen().back();
    EXPECT_EQ(seen.kind, "classic");
    EXPECT_EQ(seen.caption, "Confirm");
    EXPECT_EQ(seen.content, "Titel\nInhalt");
    EXPECT_EQ(seen.buttons, (QStringList{"&Yes", "&No"}));
    const THistorieItem& item = THistorie::Instance().Item(0);
    EXPECT_EQ(item.AnswerTyp, atOldStyle);
    EXPECT_EQ(item.Instruction, "");
    EXPECT_EQ(item.Content, "Titel\rInhalt");
    EXPECT_EQ(item.Guid, "");
}

TEST_F(DialogTest, CallFromWorkerThreadBlocksUntilAnsweredOnTheGuiThread) {
    responder->then([](QDialog& dialog, SeenDialog& seen) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        DialogResponder::Click(mrRetry)(dialog, seen);
    });
    // -100 means "no answer yet", a value the scripted click can't produce. It is atomic because
    // the main thread polls it while the worker writes it.
    std::atomic<int> result{-100};
    std::thread worker([&] { result = Tvx_Dialogs::MessageDlg(QStringLiteral("Nochmal?"), mtError,
                                                              {mbRetry, mbCancel}, 0); });
    // Events must be processed before join: the worker waits for the GUI thread to show and answer
    // the dialog, so joining first would block both for good.
    EXPECT_TRUE(waitUntil([&] { return result != -100; }));
    worker.join();
    EXPECT_EQ(result, mrRetry);
    // The worker's history entry arrives through the GUI thread's queue.
    EXPECT_TRUE(waitUntil([] { return THistorie::Instance().Count() == 1; }));
}

// No answer is queued because the callback throws before a dialog opens. The exception has to
// cross from the GUI thread to the worker that made the call, and the failed call still leaves a
// history entry, marked atNone.
TEST_F(DialogTest, ExceptionOfTheCallbackReachesTheCallerAndIsRecorded) {
    std::atomic<bool> thrown{false};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            Tvx_Dialogs::MessageDlg(QStringLiteral("T"), QStringLiteral("C"), mtError, {mbOK}, 0, QString(), {}, 0,
                                    [](Tvx_CustomTaskDialog&) { throw std::runtime_error("im Rückruf"); });
        } catch (const std::runtime_error& e) {
            thrown = std::string(e.what()) == "im Rückruf";
        }
        // Set on both ways out of the try block, so the wait ends even when nothing was thrown and
        // the check of thrown reports it.
        done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(thrown);
    EXPECT_TRUE(waitUntil([] { return THistorie::Instance().Count() == 1; }));
    EXPECT_EQ(THistorie::Instance().Item(0).AnswerTyp, atNone);
}

}  // namespace
}  // namespace vexa::test
