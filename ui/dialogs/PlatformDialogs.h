#pragma once
#include <QDialog>
#include <QString>

#include <memory>

#include "ui/dialogs/DialogTypes.h"

// The library's own message routines, standing where the platform's message boxes stood:
// classic message forms and plain task-dialog messages. Once the dialog layer has taken
// them over (Tvx_Dialogs::ExchangeDialogAddress), MessageDlgPosHelp (both forms) and
// ShowMessage are shown by Tvx_Dialogs instead, with its look and its history; the
// simpler routines reach those two and are taken over with them.
//
// Every routine carries a call from another thread to the GUI thread and waits; without
// a GUI it returns 0 at once.
namespace vexa::ui::platform_dialogs {

// The switch for the newest common dialogs (on by default). Off, the dialog layer uses
// the classic message form.
bool UseLatestCommonDialogs();
void SetUseLatestCommonDialogs(bool on);
// Whether a custom visual style is active (off by default); the takeover of the message
// routines only happens with the system's own style.
bool CustomStyleActive();
void SetCustomStyleActive(bool on);

int MessageDlgPosHelp(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y,
                      const QString& HelpFileName);
int MessageDlgPosHelp(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y,
                      const QString& HelpFileName, TMsgDlgBtn DefaultButton);
int MessageDlg(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx);
int MessageDlg(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
               TMsgDlgBtn DefaultButton);
int MessageDlgPos(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y);
int MessageDlgPos(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y,
                  TMsgDlgBtn DefaultButton);

// A plain message: the application's title, the text and an OK button.
void ShowMessage(const QString& Msg);
void ShowMessagePos(const QString& Msg, int X, int Y);

// A task-dialog message with a title line (the classic form when the newest common
// dialogs are switched off). Not recorded in the history, no stored answers.
int TaskMessageDlgPosHelp(const QString& Title, const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                          int HelpCtx, int X, int Y, const QString& HelpFileName);
int TaskMessageDlgPosHelp(const QString& Title, const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                          int HelpCtx, int X, int Y, const QString& HelpFileName, TMsgDlgBtn DefaultButton);
int TaskMessageDlg(const QString& Title, const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                   int HelpCtx);
int TaskMessageDlg(const QString& Title, const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                   int HelpCtx, TMsgDlgBtn DefaultButton);
int TaskMessageDlgPos(const QString& Title, const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                      int HelpCtx, int X, int Y);
int TaskMessageDlgPos(const QString& Title, const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                      int HelpCtx, int X, int Y, TMsgDlgBtn DefaultButton);

// Makes, without showing, the classic message form (GUI thread only).
std::unique_ptr<QDialog> CreateMessageDialog(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons);
std::unique_ptr<QDialog> CreateMessageDialog(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                             TMsgDlgBtn DefaultButton);

}  // namespace vexa::ui::platform_dialogs
