/*
 * Checks the remembered dialog answers: when the check box is offered, what a ticked answer
 * writes, when it is replayed, and what removes it. Answers are stored as integers under the GUID
 * of the question, so the tests look at both the dialogs seen by the responder and the stored
 * values. Except for the first case, each one calls registerAnswers before it asks anything. A
 * question answered from the store opens no dialog and uses up no queued action.
 */
#include "tests/ui/dialogs/DialogTestFixture.h"

namespace vexa::test {
namespace {

using namespace ui;

// The canonical form, with braces and upper-case letters; values are stored under exactly this
// name.
const QString kGuid = QStringLiteral("{5B0F6A3C-1D2E-4F50-8A9B-0C1D2E3F4A5B}");
const QString kHint =
    QStringLiteral("Sie können alle gespeicherten Antworten im Ribbon unter unter Optionen - Dialogantworten "
                   "zurücksetzen.\nDiese Meldung wird nur beim ersten Hinzufügen einer automatischen Antwort "
                   "angezeigt.");

// Asks the same yes/no question each time, so that only the GUID, the set of saveable answers and
// the stored state differ between calls. An empty set puts no limit on what may be saved.
int askYesNo(const QString& guid, TMsgDlgButtons save = {}) {
    return Tvx_Dialogs::MessageDlg(QStringLiteral("Speichern?"), QStringLiteral("Änderungen speichern?"),
                                   mtConfirmation, {mbYes, mbNo}, 0, guid, save);
}

std::vector<std::string> storedNames() { return DialogTest::answersKeyForTests()->GetValueNames(); }

TEST_F(DialogTest, WithoutCreatorNothingIsOfferedReadOrWritten) {
    // Asks for the tick as well, to show that even then nothing is stored without the
    // registration.
    responder->then(DialogResponder::Click(mrYes, true));
    EXPECT_EQ(askYesNo(kGuid), mrYes);
    EXPECT_FALSE(responder->Seen().back().verificationVisible);
    Tvx_Dialogs::AutoAnswersReset();
    Tvx_Dialogs::AutoAnswersAdd(kGuid, 6);  // dormant: a no-op
    EXPECT_TRUE(storedNames().empty());
}

TEST_F(DialogTest, TickedAnswerIsStoredAndReplayedUntilShiftIsHeld) {
    registerAnswers();
    responder->then(DialogResponder::Click(mrYes, true));
    // Must be queued together with the answer, because the hint follows the question without a
    // further call from the test.
    responder->then(DialogResponder::Click(mrOk));  // the one-time hint
    // Lower case with blanks: stored under the canonical form.
    EXPECT_EQ(askYesNo(QStringLiteral("  {5b0f6a3c-1d2e-4f50-8a9b-0c1d2e3f4a5b} ")), mrYes);
    EXPECT_EQ(responder->Seen().at(0).verification, "Dialog immer genauso beantworten.");
    EXPECT_TRUE(responder->Seen().at(0).verificationVisible);
    EXPECT_EQ(answersKey()->ReadInteger(kGuid.toStdString()), 6);
    // The hint is not yet certain to be there when MessageDlg returns, so the test lets events run
    // until the responder has seen it.
    ASSERT_TRUE(waitUntil([&] { return responder->Seen().size() == 2; }));
    const SeenDialog& hint = responder->Seen().at(1);
    EXPECT_EQ(hint.title, "Hinweis");
    EXPECT_EQ(hint.content, kHint);
    EXPECT_EQ(hint.caption, "Information");
    EXPECT_FALSE(hint.verificationVisible);

    // Replayed without a dialog, recorded as answered automatically.
    EXPECT_EQ(askYesNo(kGuid), mrYes);
    EXPECT_EQ(responder->Seen().size(), 2u);
    // Item 0 is the latest entry of the history, here the replay just made.
    EXPECT_EQ(THistorie::Instance().Item(0).AnswerTyp, atAutoAnswered);
    EXPECT_EQ(THistorie::Instance().Item(0).Guid, kGuid);

    // Shift shows it again; answered with the box unticked, the stored answer goes.
    SetKeyState(std::make_shared<TFixedKeyState>(true, false));
    responder->then(DialogResponder::Click(mrNo));
    EXPECT_EQ(askYesNo(kGuid), mrNo);
    EXPECT_TRUE(storedNames().empty());
}

TEST_F(DialogTest, HintComesOnlyWithTheFirstStoredAnswer) {
    registerAnswers();
    const QString other = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
    responder->then(DialogResponder::Click(mrNo, true)).then(DialogResponder::Click(mrOk));
    EXPECT_EQ(askYesNo(kGuid), mrNo);
    ASSERT_TRUE(waitUntil([&] { return responder->Seen().size() == 2; }));
    responder->then(DialogResponder::Click(mrYes, true));
    EXPECT_EQ(askYesNo(other), mrYes);
    // Give a wrongly queued hint time to show up (it would fail the test as unexpected).
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    // Two questions and one hint.
    EXPECT_EQ(responder->Seen().size(), 3u);
    EXPECT_EQ(storedNames().size(), 2u);
}

TEST_F(DialogTest, OnlySaveableAnswersAreStored) {
    registerAnswers();
    // 6 is the stored value of Yes. With Shift held the question is asked nevertheless, and the
    // ticked No lies outside the saveable set, so nothing may be left under the GUID afterwards.
    answersKey()->WriteInteger(kGuid.toStdString(), 6);
    SetKeyState(std::make_shared<TFixedKeyState>(true, false));
    responder->then(DialogResponder::Click(mrNo, true));
    EXPECT_EQ(askYesNo(kGuid, {mbYes}), mrNo);
    EXPECT_TRUE(storedNames().empty()) << "No may not be saved: the earlier answer is removed too";

    // Help never stores through the set.
    responder->then(DialogResponder::Click(mrHelp, true));
    // Help comes back as -1 and not as mrHelp, and it is not stored although the set names it.
    EXPECT_EQ(Tvx_Dialogs::MessageDlg(QStringLiteral("x"), mtInformation, {mbOK, mbHelp}, 0, kGuid, {mbHelp}), -1);
    EXPECT_TRUE(storedNames().empty());
}

TEST_F(DialogTest, StoredValueOfAnotherButtonSetIsIgnored) {
    registerAnswers();
    // Cancel is not among the buttons of the yes/no question, so replaying it would return a
    // result that the caller never offered. The question is asked instead, and the unusable value
    // is gone afterwards.
    answersKey()->WriteInteger(kGuid.toStdString(), mrCancel);
    responder->then(DialogResponder::Click(mrYes));
    EXPECT_EQ(askYesNo(kGuid), mrYes);
    EXPECT_EQ(responder->Seen().size(), 1u);
    EXPECT_TRUE(storedNames().empty());
}

TEST_F(DialogTest, CheckBoxTextFollowsTheButtonCountAndNeedsAGuid) {
    registerAnswers();
    responder->then(DialogResponder::Click(mrOk)).then(DialogResponder::Click(mrOk)).then(DialogResponder::Click(mrOk));
    // One button gives the "do not show again" wording, whereas the yes/no question above has the
    // "always answer the same" wording. A malformed or empty GUID hides the box, since there is no
    // name to store an answer under.
    Tvx_Dialogs::MessageDlg(QStringLiteral("Nur OK"), mtInformation, {mbOK}, 0, kGuid);
    Tvx_Dialogs::MessageDlg(QStringLiteral("Kein GUID"), mtInformation, {mbOK}, 0, QStringLiteral("kein-guid"));
    Tvx_Dialogs::MessageDlg(QStringLiteral("Leer"), mtInformation, {mbOK, mbCancel}, 0, QString());
    EXPECT_EQ(responder->Seen().at(0).verification, "Dialog nicht mehr anzeigen.");
    EXPECT_FALSE(responder->Seen().at(1).verificationVisible);
    EXPECT_FALSE(responder->Seen().at(2).verificationVisible);
}

TEST_F(DialogTest, ResetErasesAnswersAndRememberedFolders) {
    registerAnswers();
    {
        auto key = answersKey();
        key->WriteInteger(kGuid.toStdString(), 6);
        // A value whose name is not a GUID, to show that the reset clears the whole key and not
        // just the answers.
        key->WriteString("ExportFolder", "/tmp/");
    }
    Tvx_Dialogs::AutoAnswersReset();
    EXPECT_TRUE(storedNames().empty());
}

}  // namespace
}  // namespace vexa::test
