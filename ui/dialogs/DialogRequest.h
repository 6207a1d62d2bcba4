#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

#include "ui/dialogs/DialogTypes.h"

namespace vexa::ui {

class Tvx_CustomTaskDialog;

// May adjust the task dialog before it is shown; may be empty.
using Tvx_DialogCallback = std::function<void(Tvx_CustomTaskDialog&)>;

// One message-dialog call with all its arguments: every overload of the dialog layer
// fills one of these and hands it on.
struct TDialogRequest {
    QString Instruction;  // bold title line; "&" for none
    QString Content;
    TMsgDlgType DlgType = mtCustom;
    TMsgDlgButtons Buttons;
    int HelpCtx = 0;
    int X = -1;
    int Y = -1;
    QString HelpFileName;
    TMsgDlgBtn DefaultButton = mbOK;
    QString Guid;                       // identity for stored answers; empty for none
    TMsgDlgButtons SaveAnswerButtons;   // answers that may be stored; empty: all
    int TimeOut = 0;                    // milliseconds; 0 or less for none
    Tvx_DialogCallback Callback;
    // The window the dialog belongs to: it is shown over that window and closing it
    // never counts as closing the program's last window. Empty: the active window.
    QPointer<QWidget> Owner;

    // The arguments every overload shares; position, help file and callback stay default.
    static TDialogRequest Make(const QString& instruction, const QString& content, TMsgDlgType dlgType,
                               TMsgDlgButtons buttons, int helpCtx, TMsgDlgBtn defaultButton,
                               const QString& guid = QString(), TMsgDlgButtons saveAnswerButtons = {},
                               int timeOut = 0) {
        TDialogRequest r;
        r.Instruction = instruction;
        r.Content = content;
        r.DlgType = dlgType;
        r.Buttons = buttons;
        r.HelpCtx = helpCtx;
        r.DefaultButton = defaultButton;
        r.Guid = guid;
        r.SaveAnswerButtons = saveAnswerButtons;
        r.TimeOut = timeOut;
        return r;
    }
};

}  // namespace vexa::ui
