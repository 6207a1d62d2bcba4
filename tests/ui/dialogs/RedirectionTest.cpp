/*
 * Checks the switch of the platform_dialogs message routines from classic forms to task dialogs.
 * The tests queue an answer with the responder, make a blocking call, then read the dialog that
 * was seen and the history count. The two tests that need the state before the switch skip
 * themselves if it has already happened in this process.
 */
#include "tests/ui/dialogs/DialogTestFixture.h"

namespace vexa::test {
namespace {

using namespace ui;

// The takeover is one-way for the life of the process: each case runs in a process of
// its own under ctest.

TEST_F(DialogTest, MessageRoutinesShowClassicFormsUntilTakenOver) {
    if (Tvx_Dialogs::DialogAddressExchanged()) GTEST_SKIP() << "taken over earlier in this process";
    responder->then(DialogResponder::Click(mrOk));
    EXPECT_EQ(platform_dialogs::MessageDlg(QStringLiteral("Hallo"), mtInformation, {mbOK}, 0), mrOk);
    EXPECT_EQ(responder->Seen().back().kind, "classic");
    // A classic form leaves no history entry, so the counts further down come from the dialogs
    // shown after the switch.
    EXPECT_EQ(THistorie::Instance().Count(), 0);

    Tvx_Dialogs::ExchangeDialogAddress();
    ASSERT_TRUE(Tvx_Dialogs::DialogAddressExchanged());
    Tvx_Dialogs::ExchangeDialogAddress();  // a second call changes nothing
    EXPECT_TRUE(Tvx_Dialogs::DialogAddressExchanged());

    responder->then(DialogResponder::Click(mrOk));
    // The same call with the same arguments as before the switch, so the different kind of dialog
    // comes from the exchange.
    EXPECT_EQ(platform_dialogs::MessageDlg(QStringLiteral("Hallo"), mtInformation, {mbOK}, 0), mrOk);
    const SeenDialog& seen = responder->Seen().back();
    EXPECT_EQ(seen.kind, "task");
    EXPECT_EQ(seen.caption, "Information");
    EXPECT_EQ(seen.title, "");
    EXPECT_EQ(seen.content, "Hallo");
    ASSERT_EQ(THistorie::Instance().Count(), 1);
    EXPECT_EQ(THistorie::Instance().Item(0).Instruction, "&");

    responder->then(DialogResponder::Click(mrNo));
    // No is passed as the default although Yes is listed first; the check of defaultButton shows
    // that this argument survives the redirection.
    EXPECT_EQ(platform_dialogs::MessageDlgPos(QStringLiteral("Weiter?"), mtConfirmation, {mbYes, mbNo}, 0, 10, 10,
                                              mbNo),
              mrNo);
    EXPECT_EQ(responder->Seen().back().defaultButton, "&No");

    responder->then(DialogResponder::Click(mrOk));
    platform_dialogs::ShowMessage(QStringLiteral("Fertig"));
    EXPECT_EQ(responder->Seen().back().kind, "task");
    EXPECT_EQ(responder->Seen().back().caption, ui::ApplicationTitle());
    // One entry for each dialog since the switch: MessageDlg, MessageDlgPos and ShowMessage.
    EXPECT_EQ(THistorie::Instance().Count(), 3);
}

TEST_F(DialogTest, NoTakeOverWithACustomStyleOrWithoutTheNewestDialogs) {
    if (Tvx_Dialogs::DialogAddressExchanged()) GTEST_SKIP() << "taken over earlier in this process";
    platform_dialogs::SetCustomStyleActive(true);
    Tvx_Dialogs::ExchangeDialogAddress();
    EXPECT_FALSE(Tvx_Dialogs::DialogAddressExchanged());
    // The style is reset before the second condition is set, so each refusal is tested with its
    // own cause alone.
    platform_dialogs::SetCustomStyleActive(false);
    platform_dialogs::SetUseLatestCommonDialogs(false);
    Tvx_Dialogs::ExchangeDialogAddress();
    EXPECT_FALSE(Tvx_Dialogs::DialogAddressExchanged());
    responder->then(DialogResponder::Click(mrOk));
    platform_dialogs::ShowMessage(QStringLiteral("klassisch"));
    EXPECT_EQ(responder->Seen().back().kind, "classic");
    EXPECT_EQ(responder->Seen().back().caption, ui::ApplicationTitle());
}

TEST_F(DialogTest, TaskMessageDlgShowsTitleAndMessage) {
    responder->then(DialogResponder::Click(mrCancel));
    EXPECT_EQ(platform_dialogs::TaskMessageDlg(QStringLiteral("Titel"), QStringLiteral("Text"), mtWarning,
                                               {mbOK, mbCancel}, 0),
              mrCancel);
    EXPECT_EQ(responder->Seen().back().kind, "task");
    EXPECT_EQ(responder->Seen().back().title, "Titel");
    EXPECT_EQ(responder->Seen().back().content, "Text");
    // This routine shows a task dialog without the test asking for the exchange, and it adds
    // nothing to the history.
    EXPECT_EQ(THistorie::Instance().Count(), 0);
}

}  // namespace
}  // namespace vexa::test
