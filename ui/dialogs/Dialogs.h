#pragma once
#include <QFont>
#include <QPointer>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "framework/core/Exception.h"
#include "platform/registry/Registry.h"
#include "ui/dialogs/DialogRequest.h"
#include "ui/dialogs/DialogTypes.h"
#include "ui/dialogs/TaskDialog.h"

namespace vexa::ui {

class THistorie;
class Ivx_DialogInterface;

// Receiver of a queued dialog's answer, called on the GUI thread. Bound to the lifetime
// of its receiver object (which belongs to the GUI thread): a receiver deleted before
// the answer arrives is never called.
struct Tvx_Dialog_ThreadResult {
    Tvx_Dialog_ThreadResult() = default;
    Tvx_Dialog_ThreadResult(QObject* receiver, std::function<void(int)> method)
        : Receiver(receiver), Bound(receiver != nullptr), Method(std::move(method)) {}
    template <class T>
    Tvx_Dialog_ThreadResult(T* receiver, void (T::*method)(int))
        : Receiver(receiver), Bound(receiver != nullptr),
          Method([receiver, method](int r) { (receiver->*method)(r); }) {}
    explicit operator bool() const { return static_cast<bool>(Method); }
    // True while the method may be called: unbound, or its receiver still lives.
    bool Callable() const { return Method && (!Bound || !Receiver.isNull()); }

    QPointer<QObject> Receiver;
    bool Bound = false;  // made with a receiver: called only while that lives
    std::function<void(int)> Method;
};

// Called on the GUI thread: once with true while the dialog is set up, then with false
// at every interval while it is open.
using Tvx_DialogCallbackContinued = std::function<void(Tvx_CustomTaskDialog&, bool)>;

// Called on the GUI thread with the non-modal dialog that has been answered.
using Tvx_DialogInterfaceResultCallback = std::function<void(const std::shared_ptr<Ivx_DialogInterface>&)>;

// Opens the registry key that keeps the stored answers (and remembered folders).
using TAutoAnswersRegistryCreate = std::function<std::unique_ptr<platform::Registry>()>;

// Monitor choice of a form.
enum TDefaultMonitor { dmDesktop, dmPrimary, dmMainForm, dmActiveForm };

// The component library's message boxes, shown as task dialogs (class operations only).
//
// Every call is carried to the GUI thread and blocks until answered; in a process
// without a GUI it returns 0 at once. The result is the modal result of the button that
// closed the dialog (Help -1), a replayed stored answer, 2 when the dialog was closed
// without a button (Esc, title bar), or 0 when no dialog could be shown.
class Tvx_Dialogs {
public:
    Tvx_Dialogs() = delete;

    class EDialogMessageException : public Exception {
    public:
        using Exception::Exception;
    };

    // --- message dialogs ---
    static int MessageDlg(const QString& AInstruction, const QString& AContent, TMsgDlgType DlgType,
                          TMsgDlgButtons Buttons, int HelpCtx, TMsgDlgBtn DefaultButton,
                          const QString& AGuid = {}, TMsgDlgButtons ASaveAnswerButtons = {}, int ATimeOut = 0,
                          Tvx_DialogCallback ACallback = {});
    static int MessageDlg(const QString& AContent, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                          TMsgDlgBtn DefaultButton, const QString& AGuid = {},
                          TMsgDlgButtons ASaveAnswerButtons = {}, int ATimeOut = 0,
                          Tvx_DialogCallback ACallback = {});
    static int MessageDlg(const QString& AInstruction, const QString& AContent, TMsgDlgType DlgType,
                          TMsgDlgButtons Buttons, int HelpCtx, const QString& AGuid = {},
                          TMsgDlgButtons ASaveAnswerButtons = {}, int ATimeOut = 0,
                          Tvx_DialogCallback ACallback = {});
    static int MessageDlg(const QString& AContent, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                          const QString& AGuid = {}, TMsgDlgButtons ASaveAnswerButtons = {}, int ATimeOut = 0,
                          Tvx_DialogCallback ACallback = {});
    // The full form with a request (GUID normalised here).
    static int MessageDlg(TDialogRequest request);

    static int MessageDlgPosHelp(const QString& AInstruction, const QString& AContent, TMsgDlgType DlgType,
                                 TMsgDlgButtons Buttons, int HelpCtx, int X, int Y, const QString& HelpFileName,
                                 TMsgDlgBtn DefaultButton, const QString& AGuid, TMsgDlgButtons ASaveAnswerButtons,
                                 int ATimeOut, Tvx_DialogCallback ACallback);
    // Chooses the task-dialog or the classic path.
    static int MessageDlgPosHelp(const TDialogRequest& request);
    // Builds and runs the task dialog.
    static int DoTaskMessageDlgPosHelp(const TDialogRequest& request);
    // Shows and frees a classic message form.
    static int DoMessageDlgPosHelp(std::unique_ptr<QDialog> MessageDialog, int HelpCtx, int X, int Y,
                                   const QString& HelpFileName);

    // The application's title as caption, no title line, no icon, one OK button.
    static void ShowMessage(const QString& Msg);
    // A window's error box: the message as an error with one OK button, owned by the
    // window (shown over it; closing the box leaves the program running).
    static void ShowError(QWidget* AOwner, const QString& AMessage);
    // The same with the information icon.
    static void ShowInformation(QWidget* AOwner, const QString& AMessage);

    static TMsgDlgBtn CalcDefaultButton(TMsgDlgButtons AButtons);
    static QFont GetButtonFont();
    static QString CheckGuid(const QString& AValue);
    static QString ParseGuid(const QString& AValue);
    static QString ExceptionLeerCleanUp(const QString& AExceptionText);
    [[noreturn]] static void RaiseMessageDlgException(const QString& AExceptionText);

    // --- stored answers ---
    static void SetAutoAnswersRegistryCreate(TAutoAnswersRegistryCreate creator);
    static bool AutoAnswersRegistryCreateRegistered();
    static void AutoAnswersAdd(const QString& AGuid, int AResultValue);
    static void AutoAnswersRemove(const QString& AGuid);
    static void AutoAnswersReset();

    // --- queued, polling and non-modal dialogs ---
    static void MessageDlgQueued(const QString& AInstruction, const QString& AContent, TMsgDlgType DlgType,
                                 TMsgDlgButtons Buttons, int HelpCtx, TMsgDlgBtn DefaultButton,
                                 const QString& AGuid, TMsgDlgButtons ASaveAnswerButtons, int ATimeOut,
                                 Tvx_Dialog_ThreadResult AMessageResult);
    static int MessageDlgCallbackContinued(const QString& AInstruction, const QString& AContent,
                                           TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                                           TMsgDlgBtn DefaultButton, Tvx_DialogCallbackContinued ACallback,
                                           int AInterval);
    static std::shared_ptr<Ivx_DialogInterface> MessageDlgInterface(const QString& AInstruction,
                                                                    const QString& AContent, TMsgDlgType DlgType,
                                                                    TMsgDlgButtons Buttons, int HelpCtx,
                                                                    int ATimeOut, int ATimeOutResult,
                                                                    Tvx_DialogCallback ACallback = {});
    static std::shared_ptr<Ivx_DialogInterface> MessageDlgInterface(
        const QString& AInstruction, const QString& AContent, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
        int HelpCtx, const QString& AGuid, TMsgDlgButtons ASaveAnswerButtons, int ATimeOut, int ATimeOutResult,
        Tvx_DialogCallback ACallback = {});

    // --- history ---
    static THistorie& GetHistorie();
    static void AddToHistoryStack(const QString& AInstruction, const QString& AContent, TMsgDlgType ADlgType,
                                  TMsgDlgButtons AButtons, TMsgDlgBtn ADefaultButton, const QString& AGuid,
                                  TAnswerTyp AAnswerTyp, int AResult);

    // --- the library's own message routines switch over to these dialogs ---
    static void ExchangeDialogAddress();
    static bool DialogAddressExchanged();

    // --- input, folder and overwrite dialogs (GUI thread only, except the last) ---
    static bool InputQuery(const QString& ACaption, const QString& APrompt, QString& Value,
                           TDefaultMonitor ADefaultMonitor = dmActiveForm);
    // The chosen folder ends in "/".
    static bool SelectDirectory(QString& ADirectory, const QString& AGuid, const QString& ATitle);
    static bool FileOverWriteQuestionWhenExists(const QString& AFilename);
};

}  // namespace vexa::ui
