/*
 * Shows message dialogs and returns the modal result of the answer. The overloads gather their
 * arguments in a TDialogRequest, and MessageDlgPosHelp then chooses between the task dialog, which
 * knows stored answers, time-outs and callbacks, and the classic form. Both paths move to the GUI
 * thread first and then record the call in the history on the way out, even when it fails. The
 * button font is shared state, cached until the application ends. Helpers further down choose
 * default buttons, check GUIDs and tidy exception texts.
 */
#include "ui/dialogs/Dialogs.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include "framework/core/Guid.h"
#include "ui/ApplicationTitle.h"
#include "ui/core/BreakLongRuns.h"
#include "ui/core/GuiThread.h"
#include "ui/core/KeyState.h"
#include "ui/core/WorkArea.h"
#include "ui/dialogs/ClassicMessageForm.h"
#include "ui/dialogs/DialogHistory.h"
#include "ui/dialogs/DialogState.h"
#include "ui/dialogs/PlatformDialogs.h"
#include "ui/dialogs/TimeOutHandler.h"

namespace vexa::ui {

namespace detail {

// A function-local static is initialised exactly once even when threads race for it, which matters
// because the creator may be registered from any thread.
DialogState& dialogState() {
    static DialogState state;  // made on first use
    return state;
}

QString applicationTitle() { return ApplicationTitle(); }

namespace {
// Runs as a Qt post routine, hence a plain function without arguments. After it, the next
// GetButtonFont call determines the font afresh.
void forgetButtonFont() { dialogState().buttonFont.reset(); }
}  // namespace

// A hidden owner is passed over like a missing one, since a dialog parented to an invisible window
// would have nothing to be shown over.
QWidget* dialogParent(QWidget* owner) {
    if (owner != nullptr && owner->isVisible()) return owner;
    if (QWidget* active = QApplication::activeWindow(); active != nullptr && active->isVisible()) return active;
    // The active window is null while another program has the focus; an open modal dialog can
    // still be found here, so the new dialog is stacked over it.
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal->isVisible()) return modal;
    return nullptr;
}

namespace {

// Confirmation gets the information icon only as a first value; prepareTaskDialog puts the style's
// question mark over it unless the callback already supplied an icon of its own.
TTaskDialogIcon typeIcon(TMsgDlgType type) {
    switch (type) {
        case mtWarning: return TTaskDialogIcon::Warning;
        case mtError: return TTaskDialogIcon::Error;
        case mtInformation:
        case mtConfirmation: return TTaskDialogIcon::Information;
        case mtCustom: break;
    }
    return TTaskDialogIcon::None;
}

}  // namespace

// The order of steps matters: the callback sees the finished button list and may change it, while
// the caption, main icon, help context, text and title set afterwards win over its values. Flags
// are only added to, so those set by the callback survive.
void prepareTaskDialog(Tvx_CustomTaskDialog& dialog, const TDialogRequest& r) {
    for (int i = 0; i < kMsgDlgBtnCount; ++i) {
        const auto button = static_cast<TMsgDlgBtn>(i);
        if (!r.Buttons.Contains(button)) continue;
        TTaskDialogButtonItem& item = dialog.AddButton(ButtonCaption(button), ButtonModalResult(button));
        // If the default button is not in the requested set, no item is marked here, and a
        // time-out then finds no button unless the callback marks one.
        item.Default = button == r.DefaultButton;
    }
    if (r.Callback) r.Callback(dialog);

    const QChar cr(u'\r');
    dialog.Caption = r.DlgType == mtCustom ? BreakLongRuns(applicationTitle(), cr) : DialogTypeCaption(r.DlgType);
    if (QGuiApplication::isRightToLeft()) dialog.SetFlags(dialog.Flags() | tfRtlLayout);
    dialog.HelpContext = r.HelpCtx;
    dialog.MainIcon = typeIcon(r.DlgType);
    dialog.SetText(BreakLongRuns(r.Content, cr));
    // An empty instruction repeats the type caption as title, so an mtError dialog is titled
    // "Error", while mtCustom gets no title. A lone "&" suppresses the title for each type.
    if (r.Instruction.isEmpty()) {
        dialog.Title = r.DlgType == mtCustom ? QString() : dialog.Caption;
    } else if (r.Instruction != QStringLiteral("&")) {
        dialog.Title = BreakLongRuns(r.Instruction, cr);
    } else {
        dialog.Title.clear();
    }
    // tfUseHiconMain already being set means the callback chose a custom icon, which is then left
    // alone.
    if (r.DlgType == mtConfirmation && !dialog.HasFlag(tfUseHiconMain)) {
        dialog.SetFlags(dialog.Flags() | tfUseHiconMain);
        dialog.CustomMainIcon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxQuestion);
    }
}

}  // namespace detail

using namespace detail;

namespace {

// Records the call in the history when it leaves, also by an exception.
class HistoryOnExit {
public:
    // Keeps references, not copies, so that the destructor reads the final kind and result. The
    // request, kind and result must therefore be declared before this object and outlive it.
    HistoryOnExit(const TDialogRequest& r, const TAnswerTyp& kind, const int& result)
        : r_(r), kind_(kind), result_(result) {}
    ~HistoryOnExit() {
        try {
            Tvx_Dialogs::AddToHistoryStack(r_.Instruction, r_.Content, r_.DlgType, r_.Buttons, r_.DefaultButton,
                                           r_.Guid, kind_, result_);
        } catch (...) {
            // the history must never turn a dialog's answer into a failure
        }
    }
    // A copy would write the same call to the history a second time.
    HistoryOnExit(const HistoryOnExit&) = delete;
    HistoryOnExit& operator=(const HistoryOnExit&) = delete;

private:
    const TDialogRequest& r_;
    const TAnswerTyp& kind_;
    const int& result_;
};

// Needs the finished window, because it searches the child widgets; that is why it is called from
// OnDialogConstructed. The verification box is found by its object name.
void applyButtonFont(QDialog& window) {
    const QFont font = Tvx_Dialogs::GetButtonFont();
    for (QWidget* w : window.findChildren<QPushButton*>()) w->setFont(font);
    if (auto* box = window.findChild<QWidget*>(QStringLiteral("vx_Verification"))) box->setFont(font);
}

}  // namespace

// --- the overloads -------------------------------------------------------------------

int Tvx_Dialogs::MessageDlg(const QString& AInstruction, const QString& AContent, TMsgDlgType DlgType,
                            TMsgDlgButtons Buttons, int HelpCtx, TMsgDlgBtn DefaultButton, const QString& AGuid,
                            TMsgDlgButtons ASaveAnswerButtons, int ATimeOut, Tvx_DialogCallback ACallback) {
    TDialogRequest r = TDialogRequest::Make(AInstruction, AContent, DlgType, Buttons, HelpCtx, DefaultButton, AGuid,
                                            ASaveAnswerButtons, ATimeOut);
    r.Callback = std::move(ACallback);
    return MessageDlg(std::move(r));
}

int Tvx_Dialogs::MessageDlg(const QString& AContent, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                            TMsgDlgBtn DefaultButton, const QString& AGuid, TMsgDlgButtons ASaveAnswerButtons,
                            int ATimeOut, Tvx_DialogCallback ACallback) {
    return MessageDlg(QString(), AContent, DlgType, Buttons, HelpCtx, DefaultButton, AGuid, ASaveAnswerButtons,
                      ATimeOut, std::move(ACallback));
}

int Tvx_Dialogs::MessageDlg(const QString& AInstruction, const QString& AContent, TMsgDlgType DlgType,
                            TMsgDlgButtons Buttons, int HelpCtx, const QString& AGuid,
                            TMsgDlgButtons ASaveAnswerButtons, int ATimeOut, Tvx_DialogCallback ACallback) {
    // Without an explicit default button, the choice is left to CalcDefaultButton.
    return MessageDlg(AInstruction, AContent, DlgType, Buttons, HelpCtx, CalcDefaultButton(Buttons), AGuid,
                      ASaveAnswerButtons, ATimeOut, std::move(ACallback));
}

int Tvx_Dialogs::MessageDlg(const QString& AContent, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                            const QString& AGuid, TMsgDlgButtons ASaveAnswerButtons, int ATimeOut,
                            Tvx_DialogCallback ACallback) {
    return MessageDlg(QString(), AContent, DlgType, Buttons, HelpCtx, AGuid, ASaveAnswerButtons, ATimeOut,
                      std::move(ACallback));
}

// The GUID is normalised before it serves as a key for stored answers. Text that cannot be parsed
// becomes empty, so the dialog runs without stored answers; a GUID that parses but is not in
// canonical form throws before any dialog appears. Position and help file are reset, whatever the
// request held.
int Tvx_Dialogs::MessageDlg(TDialogRequest request) {
    request.Guid = request.Guid.trimmed().toUpper();
    if (!request.Guid.isEmpty()) request.Guid = CheckGuid(request.Guid);
    request.X = -1;
    request.Y = -1;
    request.HelpFileName.clear();
    return MessageDlgPosHelp(request);
}

int Tvx_Dialogs::MessageDlgPosHelp(const QString& AInstruction, const QString& AContent, TMsgDlgType DlgType,
                                   TMsgDlgButtons Buttons, int HelpCtx, int X, int Y, const QString& HelpFileName,
                                   TMsgDlgBtn DefaultButton, const QString& AGuid, TMsgDlgButtons ASaveAnswerButtons,
                                   int ATimeOut, Tvx_DialogCallback ACallback) {
    TDialogRequest r = TDialogRequest::Make(AInstruction, AContent, DlgType, Buttons, HelpCtx, DefaultButton, AGuid,
                                            ASaveAnswerButtons, ATimeOut);
    r.X = X;
    r.Y = Y;
    r.HelpFileName = HelpFileName;
    r.Callback = std::move(ACallback);
    return MessageDlgPosHelp(r);
}

int Tvx_Dialogs::MessageDlgPosHelp(const TDialogRequest& r) {
    if (platform_dialogs::UseLatestCommonDialogs()) return DoTaskMessageDlgPosHelp(r);

    // The classic form: instruction and content in one text, no stored answers, no
    // time-out, no callback.
    const QString text = (r.Instruction + QChar(u'\r') + r.Content).trimmed();
    // The lambda copies the request, so it does not depend on the caller's reference. The call
    // starts over on the GUI thread, and as the history object is made only below this check, the
    // dialog is recorded once.
    if (!IsGuiThread()) {
        return CallOnGuiThread<int>([r] { return MessageDlgPosHelp(r); }, 0);
    }
    int result = 0;
    TAnswerTyp kind = atOldStyle;
    // The history gets the joined text as content and an empty instruction and GUID, matching what
    // the classic form shows.
    TDialogRequest recorded;
    recorded.Content = text;
    recorded.DlgType = r.DlgType;
    recorded.Buttons = r.Buttons;
    recorded.DefaultButton = r.DefaultButton;
    HistoryOnExit history(recorded, kind, result);
    std::unique_ptr<QDialog> form = platform_dialogs::CreateMessageDialog(text, r.DlgType, r.Buttons, r.DefaultButton);
    if (QWidget* owner = dialogParent(r.Owner); owner != nullptr && form->parentWidget() != owner)
        form->setParent(owner, form->windowFlags());
    result = DoMessageDlgPosHelp(std::move(form), r.HelpCtx, r.X, r.Y, r.HelpFileName);
    return result;
}

int Tvx_Dialogs::DoMessageDlgPosHelp(std::unique_ptr<QDialog> MessageDialog, int HelpCtx, int X, int Y,
                                     const QString& HelpFileName) {
    if (!MessageDialog) return 0;
    MessageDialog->setProperty("vx_helpContext", HelpCtx);
    MessageDialog->setProperty("vx_helpFile", HelpFileName);
    MessageDialog->adjustSize();
    // Each coordinate counts on its own: X = 100 with Y = -1 moves the form to 100 horizontally
    // and keeps its current vertical position. Only when both are negative is it centred.
    if (X >= 0 || Y >= 0) {
        QPoint at = MessageDialog->pos();
        if (X >= 0) at.setX(X);
        if (Y >= 0) at.setY(Y);
        MessageDialog->move(at);
    } else {
        // No position given: centred on the screen (the one its window is on), not over
        // the window it belongs to. The native window is made first, so that its frame
        // counts where the platform knows it before the window is shown.
        const QWidget* owner = MessageDialog->parentWidget();
        const QScreen* screen = owner != nullptr ? owner->window()->screen() : QGuiApplication::primaryScreen();
        if (screen != nullptr) {
            MessageDialog->winId();
            CentreFrameOver(*MessageDialog, screen->availableGeometry());
        }
    }
    return MessageDialog->exec();
}

// Runs in a fixed order: try the stored answer, build the dialog, arm the time-out, show it, then
// store or forget the answer. If Execute returns false, the result stays 0, the kind stays atNone
// and stored answers are not touched.
int Tvx_Dialogs::DoTaskMessageDlgPosHelp(const TDialogRequest& r) {
    if (!IsGuiThread()) {
        return CallOnGuiThread<int>([r] { return DoTaskMessageDlgPosHelp(r); }, 0);
    }
    TAnswerTyp kind = atNone;
    int result = 0;
    HistoryOnExit history(r, kind, result);

    const bool withAutoAnswers = AutoAnswersRegistryCreateRegistered() && !r.Guid.isEmpty();
    // Holding Shift skips the stored answer, so the user sees the dialog again and can change or
    // drop what was stored.
    if (withAutoAnswers && !ShiftKeyDown()) {
        if (const std::optional<int> stored = lookupStoredAnswer(r.Guid, r.Buttons)) {
            kind = atAutoAnswered;
            // Assigned before returning, because the history entry is written from this variable.
            result = *stored;
            return result;
        }
    }

    Tvx_CustomTaskDialog dialog;
    dialog.OnDialogConstructed = [](Tvx_CustomTaskDialog&, QDialog& window) { applyButtonFont(window); };
    prepareTaskDialog(dialog, r);

    // Declared after the dialog so that it is destroyed first; the handler is given references to
    // the dialog and one of its buttons.
    std::unique_ptr<TMessageDlgTimeOutHandler> timeOut;
    if (r.TimeOut > 0) {
        // Searched after the callback has run, so its changes to the buttons count. Without an
        // enabled default button there is no time-out, even when one was requested.
        for (const auto& button : dialog.Buttons()) {
            if (button->Enabled && button->Default) {
                timeOut = std::make_unique<TMessageDlgTimeOutHandler>(dialog, *button, r.TimeOut);
                break;
            }
        }
    }
    if (withAutoAnswers) {
        // With at most one button there is no choice to remember, so the box offers not to show
        // the dialog again; with more, it offers to always answer the same way.
        dialog.VerificationText = dialog.Buttons().size() <= 1 ? QStringLiteral("Dialog nicht mehr anzeigen.")
                                                               : QStringLiteral("Dialog immer genauso beantworten.");
    }

    if (dialog.Execute(dialogParent(r.Owner))) {
        kind = timeOut && timeOut->TimeOutRaised() ? atTimeOut : atDialog;
        result = dialog.ModalResult();
        if (withAutoAnswers && result != 0) {
            // A ticked box alone is not enough, the answer must also be one that may be stored. In
            // all other cases an earlier stored answer is removed, so unticking the box after a
            // Shift call brings the dialog back for good.
            if (dialog.VerificationChecked() && answerMayBeSaved(result, r.SaveAnswerButtons)) {
                AutoAnswersAdd(r.Guid, result);
            } else {
                AutoAnswersRemove(r.Guid);
            }
        }
    }
    return result;
}

void Tvx_Dialogs::ShowMessage(const QString& Msg) {
    // The "&" leaves the title empty, and mtCustom puts the application title in the caption.
    MessageDlg(QStringLiteral("&"), Msg, mtCustom, {mbOK}, 0);
}

namespace {
// Fills the request directly, since the overloads with separate arguments have no parameter for an
// owner. The empty instruction makes the type caption the title in the task dialog.
void showOwned(QWidget* owner, const QString& message, TMsgDlgType type) {
    TDialogRequest request = TDialogRequest::Make(QString(), message, type, {mbOK}, 0, mbOK);
    request.Owner = owner;
    Tvx_Dialogs::MessageDlg(std::move(request));
}
}  // namespace

void Tvx_Dialogs::ShowError(QWidget* AOwner, const QString& AMessage) { showOwned(AOwner, AMessage, mtError); }

void Tvx_Dialogs::ShowInformation(QWidget* AOwner, const QString& AMessage) {
    showOwned(AOwner, AMessage, mtInformation);
}

// OK goes before Yes, although Yes comes first in the enum; after these the lowest enum value
// wins. So {mbYes, mbOK} gives mbOK and {mbNo, mbCancel} gives mbNo. An empty set gives mbAbort,
// which then matches no button.
TMsgDlgBtn Tvx_Dialogs::CalcDefaultButton(TMsgDlgButtons AButtons) {
    if (AButtons.Contains(mbOK)) return mbOK;
    if (AButtons.Contains(mbYes)) return mbYes;
    for (int i = 0; i < kMsgDlgBtnCount; ++i) {
        if (AButtons.Contains(static_cast<TMsgDlgBtn>(i))) return static_cast<TMsgDlgBtn>(i);
    }
    return mbAbort;
}

QFont Tvx_Dialogs::GetButtonFont() {
    DialogState& state = dialogState();
    if (!state.buttonFont) {
        // Taken from the main window once; later changes there are not followed.
        QFont font = QApplication::font();
        for (QWidget* top : QApplication::topLevelWidgets()) {
            // Without a main window the application font is used, and it is cached just the same.
            if (top->inherits("QMainWindow")) {
                font = top->font();
                break;
            }
        }
        state.buttonFont = font;
        // The font is let go with the application (a font outliving it is freed after
        // Qt's own font data).
        qRemovePostRoutine(forgetButtonFont);
        // Removing the routine first keeps it registered once, even if the font was forgotten and
        // fetched again.
        qAddPostRoutine(forgetButtonFont);
    }
    return *state.buttonFont;
}

// Converts the text to a GUID and back to get the canonical spelling. Blank input gives an empty
// string without a conversion; conversion errors pass to the caller.
QString Tvx_Dialogs::ParseGuid(const QString& AValue) {
    const QString text = AValue.trimmed().toUpper();
    if (text.isEmpty()) return {};
    return QString::fromStdString(GuidToString(StringToGuid(text.toStdString())));
}

QString Tvx_Dialogs::CheckGuid(const QString& AValue) {
    const QString prepared = AValue.toUpper().trimmed();
    QString result;
    try {
        result = ParseGuid(prepared);
    } catch (const std::exception&) {
        result.clear();
    }
    // Two outcomes are kept apart: text that failed to parse is returned as empty, while text that
    // parsed but differs from its canonical spelling is rejected with an exception.
    if (!result.isEmpty() && result != prepared) {
        throw Exception("Ungültige GUID in Tvx_Dialogs.MessageDlg");
    }
    return result;
}

QString Tvx_Dialogs::ExceptionLeerCleanUp(const QString& AExceptionText) {
    if (!AExceptionText.contains(QStringLiteral("EXCEPT_LEER"))) return AExceptionText;
    try {
        QString result = AExceptionText;
        // The pair \r\n comes first in the pattern so that it counts as one break; otherwise an
        // empty line would appear between and the marker would no longer be at index 1.
        const QStringList lines = AExceptionText.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
        // Drops the first line and the marker, and stops at a line starting with "AT " in any
        // case. The lines "X", "EXCEPT_LEER", "File missing", "at Foo" give "File missing". A
        // marker elsewhere leaves the text whole apart from trimming.
        if (lines.size() > 2 && lines.at(1) == QStringLiteral("EXCEPT_LEER")) {
            result.clear();
            for (qsizetype i = 2; i < lines.size(); ++i) {
                if (lines.at(i).startsWith(QStringLiteral("AT "), Qt::CaseInsensitive)) break;
                result += QChar(u'\r') + lines.at(i);
            }
        }
        return result.trimmed();
    } catch (...) {
        // Tidying is optional: if it fails, the caller still gets the full original text.
        return AExceptionText;
    }
}

void Tvx_Dialogs::RaiseMessageDlgException(const QString& AExceptionText) {
    // Does not return. The cleaned text travels as UTF-8, the encoding toStdString produces.
    throw EDialogMessageException(ExceptionLeerCleanUp(AExceptionText).toStdString());
}

}  // namespace vexa::ui
