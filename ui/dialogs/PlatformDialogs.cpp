/*
 * Shows classic message forms and plain task-dialog messages, or passes the calls to Tvx_Dialogs
 * once a process-wide flag is set. The shorter overloads fill in a position of -1, an empty help
 * file or a computed default button and end in the fullest MessageDlgPosHelp or
 * TaskMessageDlgPosHelp, which choose the path anew at each call. Both paths build and run their
 * dialog on the GUI thread while the caller waits. ExchangeDialogAddress sets the flag and looks
 * at the two switches only at that moment, so they have to be set before it is called.
 */
#include "ui/dialogs/PlatformDialogs.h"

#include <atomic>

#include "ui/core/GuiThread.h"
#include "ui/dialogs/ClassicMessageForm.h"
#include "ui/dialogs/DialogState.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/dialogs/TaskDialog.h"

namespace vexa::ui::platform_dialogs {

namespace {

// Atomics, because the message routines read them on whatever thread calls. Each switch stands
// alone; the pair is not read as one consistent state.
struct Switches {
    std::atomic<bool> useLatestCommonDialogs{true};
    std::atomic<bool> customStyleActive{false};
};

// Created on first use, which makes the switches usable even from static initialisers elsewhere.
Switches& switches() {
    static Switches s;
    return s;
}

bool redirected() { return detail::dialogState().redirected.load(); }

// The form is created inside the lambda because widgets may only be made on the GUI thread.
// Capturing by reference works since the caller waits for the answer. Ownership of the form passes
// to DoMessageDlgPosHelp; the last argument, 0, is the result without a GUI.
int showClassic(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons, TMsgDlgBtn defaultButton, int helpCtx,
                int x, int y, const QString& helpFile) {
    return CallOnGuiThread<int>(
        [&] {
            return Tvx_Dialogs::DoMessageDlgPosHelp(CreateMessageDialog(msg, type, buttons, defaultButton), helpCtx,
                                                    x, y, helpFile);
        },
        0);
}

}  // namespace

bool UseLatestCommonDialogs() { return switches().useLatestCommonDialogs.load(); }
// Takes effect at the next task message. It does not undo a takeover that has already happened,
// since the flag is separate.
void SetUseLatestCommonDialogs(bool on) { switches().useLatestCommonDialogs.store(on); }
bool CustomStyleActive() { return switches().customStyleActive.load(); }
void SetCustomStyleActive(bool on) { switches().customStyleActive.store(on); }

int MessageDlgPosHelp(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y,
                      const QString& HelpFileName) {
    return MessageDlgPosHelp(Msg, DlgType, Buttons, HelpCtx, X, Y, HelpFileName,
                             Tvx_Dialogs::CalcDefaultButton(Buttons));
}

int MessageDlgPosHelp(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y,
                      const QString& HelpFileName, TMsgDlgBtn DefaultButton) {
    // Read at each call, so a takeover affects later messages and not a form already open.
    if (redirected()) {
        return Tvx_Dialogs::MessageDlgPosHelp(QStringLiteral("&"), Msg, DlgType, Buttons, HelpCtx, X, Y, HelpFileName,
                                              DefaultButton, QString(), {}, 0, {});
    }
    return showClassic(Msg, DlgType, Buttons, DefaultButton, HelpCtx, X, Y, HelpFileName);
}

int MessageDlg(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx) {
    return MessageDlgPosHelp(Msg, DlgType, Buttons, HelpCtx, -1, -1, QString());
}

int MessageDlg(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
               TMsgDlgBtn DefaultButton) {
    return MessageDlgPosHelp(Msg, DlgType, Buttons, HelpCtx, -1, -1, QString(), DefaultButton);
}

int MessageDlgPos(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y) {
    return MessageDlgPosHelp(Msg, DlgType, Buttons, HelpCtx, X, Y, QString());
}

int MessageDlgPos(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y,
                  TMsgDlgBtn DefaultButton) {
    return MessageDlgPosHelp(Msg, DlgType, Buttons, HelpCtx, X, Y, QString(), DefaultButton);
}

void ShowMessage(const QString& Msg) {
    if (redirected()) {
        Tvx_Dialogs::ShowMessage(Msg);
        return;
    }
    ShowMessagePos(Msg, -1, -1);
}

// Goes straight to the classic form without looking at the takeover flag, which is why ShowMessage
// has to test the flag before it comes here.
void ShowMessagePos(const QString& Msg, int X, int Y) {
    showClassic(Msg, mtCustom, {mbOK}, mbOK, 0, X, Y, QString());
}

int TaskMessageDlgPosHelp(const QString& Title, const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                          int HelpCtx, int X, int Y, const QString& HelpFileName) {
    return TaskMessageDlgPosHelp(Title, Msg, DlgType, Buttons, HelpCtx, X, Y, HelpFileName,
                                 Tvx_Dialogs::CalcDefaultButton(Buttons));
}

int TaskMessageDlgPosHelp(const QString& Title, const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                          int HelpCtx, int X, int Y, const QString& HelpFileName, TMsgDlgBtn DefaultButton) {
    // The classic form has no title line, so Title is left out. The takeover flag still counts on
    // this route: once it is set, the message is shown by Tvx_Dialogs and not by the classic form.
    if (!UseLatestCommonDialogs()) {
        return MessageDlgPosHelp(Msg, DlgType, Buttons, HelpCtx, X, Y, HelpFileName, DefaultButton);
    }
    TDialogRequest request;
    request.Instruction = Title;
    request.Content = Msg;
    request.DlgType = DlgType;
    request.Buttons = Buttons;
    request.HelpCtx = HelpCtx;
    request.DefaultButton = DefaultButton;
    // The dialog is built, run and destroyed within one call on the GUI thread. It is executed
    // directly and does not pass through Tvx_Dialogs::MessageDlg.
    return CallOnGuiThread<int>(
        [&request] {
            Tvx_CustomTaskDialog dialog;
            detail::prepareTaskDialog(dialog, request);
            // 0 stands for a dialog that could not be run; otherwise the result is that of the
            // closing button.
            return dialog.Execute(detail::dialogParent()) ? dialog.ModalResult() : 0;
        },
        0);
}

int TaskMessageDlg(const QString& Title, const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                   int HelpCtx) {
    return TaskMessageDlgPosHelp(Title, Msg, DlgType, Buttons, HelpCtx, -1, -1, QString());
}

int TaskMessageDlg(const QString& Title, const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                   int HelpCtx, TMsgDlgBtn DefaultButton) {
    return TaskMessageDlgPosHelp(Title, Msg, DlgType, Buttons, HelpCtx, -1, -1, QString(), DefaultButton);
}

int TaskMessageDlgPos(const QString& Title, const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                      int HelpCtx, int X, int Y) {
    return TaskMessageDlgPosHelp(Title, Msg, DlgType, Buttons, HelpCtx, X, Y, QString());
}

int TaskMessageDlgPos(const QString& Title, const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                      int HelpCtx, int X, int Y, TMsgDlgBtn DefaultButton) {
    return TaskMessageDlgPosHelp(Title, Msg, DlgType, Buttons, HelpCtx, X, Y, QString(), DefaultButton);
}

std::unique_ptr<QDialog> CreateMessageDialog(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons) {
    return CreateMessageDialog(Msg, DlgType, Buttons, Tvx_Dialogs::CalcDefaultButton(Buttons));
}

// Does not change threads itself, unlike the routines that show a message; showClassic calls it
// from inside its GUI-thread lambda. The returned pointer owns the form.
std::unique_ptr<QDialog> CreateMessageDialog(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                             TMsgDlgBtn DefaultButton) {
    return std::make_unique<TClassicMessageForm>(Msg, DlgType, Buttons, DefaultButton, detail::dialogParent());
}

}  // namespace vexa::ui::platform_dialogs

namespace vexa::ui {

// May be called repeatedly: once the flag is set, further calls do nothing. A refused call leaves
// no trace and can be repeated. With a custom style active it returns without effect; after
// SetCustomStyleActive(false) the next call switches over.
void Tvx_Dialogs::ExchangeDialogAddress() {
    detail::DialogState& state = detail::dialogState();
    if (state.redirected.load()) return;
    if (!platform_dialogs::UseLatestCommonDialogs() || platform_dialogs::CustomStyleActive()) return;
    state.redirected.store(true);  // for the rest of the process
}

// Tells whether the takeover really happened, which a caller of ExchangeDialogAddress cannot see
// otherwise, as a refusal is silent.
bool Tvx_Dialogs::DialogAddressExchanged() { return detail::dialogState().redirected.load(); }

}  // namespace vexa::ui
