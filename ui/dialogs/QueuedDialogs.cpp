// Dialogs that do not block their caller: queued (answer delivered later on the GUI
// thread), polling (modal, with a callback at fixed intervals) and non-modal (a handle
// to watch and close the dialog).
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <thread>

#include "ui/core/GuiThread.h"
#include "ui/dialogs/DialogInterface.h"

namespace vexa::ui {

// --- queued --------------------------------------------------------------------------

void Tvx_Dialogs::MessageDlgQueued(const QString& AInstruction, const QString& AContent, TMsgDlgType DlgType,
                                   TMsgDlgButtons Buttons, int HelpCtx, TMsgDlgBtn DefaultButton,
                                   const QString& AGuid, TMsgDlgButtons ASaveAnswerButtons, int ATimeOut,
                                   Tvx_Dialog_ThreadResult AMessageResult) {
    // Built before the helper thread starts, so the thread works on the request and not on the
    // caller's arguments, which may be gone by then.
    TDialogRequest r = TDialogRequest::Make(AInstruction, AContent, DlgType, Buttons, HelpCtx, DefaultButton, AGuid,
                                            ASaveAnswerButtons, ATimeOut);
    // The blocking MessageDlg call moves to a helper thread, so only that thread waits for the
    // user. The lambda is mutable so that the request can be moved out of it.
    StartHelperThread([r = std::move(r), receiver = std::move(AMessageResult)]() mutable {
        const int answer = MessageDlg(std::move(r));
        // Without a method the dialog is still shown; only its answer is dropped.
        if (!receiver) return;
        QueueOnGuiThread([receiver, answer] {
            // A receiver deleted meanwhile is never called; checked on the GUI thread,
            // where the receiver lives and dies.
            if (receiver.Callable()) receiver.Method(answer);
        });
    });
}

// --- polling -------------------------------------------------------------------------

int ContinuedTickInterval(int AInterval) { return std::max(10, std::min(5000, AInterval)); }

namespace {

// Shared by the dialog and its ticking thread; "stopped" is set on the GUI thread when
// the dialog goes away, so a tick that arrives later never touches it.
struct TickState {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;

    // The flag changes under the lock, so a thread about to sleep cannot miss the wake-up.
    void stop() {
        std::lock_guard lock(mutex);
        stopped = true;
        wake.notify_all();
    }
    // Sleeps the interval; true when told to stop meanwhile.
    bool sleep(std::chrono::milliseconds interval) {
        std::unique_lock lock(mutex);
        // The predicate covers spurious wake-ups and a stop that came before the sleep: in that
        // case it returns true at once. A full interval without a stop returns false.
        return wake.wait_for(lock, interval, [this] { return stopped; });
    }
    bool isStopped() {
        std::lock_guard lock(mutex);
        return stopped;
    }
};

}  // namespace

// Blocks like any modal dialog. The polling hangs on the request's set-up callback, which starts a
// ticking thread for the dialog; without ACallback no thread is started.
int Tvx_Dialogs::MessageDlgCallbackContinued(const QString& AInstruction, const QString& AContent,
                                             TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                                             TMsgDlgBtn DefaultButton, Tvx_DialogCallbackContinued ACallback,
                                             int AInterval) {
    TDialogRequest r = TDialogRequest::Make(AInstruction, AContent, DlgType, Buttons, HelpCtx, DefaultButton);
    if (ACallback) {
        r.Callback = [ACallback, AInterval](Tvx_CustomTaskDialog& dialog) {
            // Runs before the ticking thread exists, so the call with true precedes every call
            // with false.
            ACallback(dialog, true);
            auto state = std::make_shared<TickState>();
            // Registered before the thread starts, so the dialog cannot vanish without stopping
            // it.
            dialog.AddOnDialogDestroyed([state] { state->stop(); });
            // Clamped to 10 to 5000 ms: 0 becomes 10, 60000 becomes 5000.
            const std::chrono::milliseconds interval(ContinuedTickInterval(AInterval));
            // A plain pointer that does not keep the dialog alive. It may be used only on the GUI
            // thread and only after isStopped() has said no.
            Tvx_CustomTaskDialog* shown = &dialog;
            StartHelperThread([state, interval, shown, ACallback] {
                LowerCurrentThreadPriority();
                // Sleeps first, so the first tick comes one interval after the start. The next
                // sleep begins when RunOnGuiThread returns, so a slow callback stretches the
                // rhythm instead of piling up ticks.
                while (!state->sleep(interval)) {
                    RunOnGuiThread([&] {
                        // The dialog may have gone between the end of the sleep and this call.
                        // Destruction and this check share the GUI thread, so the answer holds
                        // until the callback starts.
                        if (!state->isStopped()) ACallback(*shown, false);
                    });
                }
            });
        };
    }
    return MessageDlg(std::move(r));
}

// --- non-modal -----------------------------------------------------------------------

struct Tvx_DialogInterface::Private {
    TDialogRequest request;
    // In milliseconds; 0 or less means no time-out.
    int timeOut = 0;
    // Modal result of the button to press at time-out. If the dialog has no such button, the
    // time-out is not started.
    int timeOutResult = 0;
    Tvx_DialogCallback callback;
};

Tvx_DialogInterface::Tvx_DialogInterface(const Private& p)
    : request_(p.request), timeOut_(p.timeOut), timeOutResult_(p.timeOutResult), callback_(p.callback) {}

// Returns at once, usually before the dialog is on screen. The handle must be owned by a
// shared_ptr, because run() and setUp() call shared_from_this().
std::shared_ptr<Tvx_DialogInterface> Tvx_DialogInterface::MessageDlg(
    const QString& AInstruction, const QString& AContent, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
    const QString& AGuid, TMsgDlgButtons ASaveAnswerButtons, int ATimeOut, int ATimeOutResult,
    Tvx_DialogCallback ACallback) {
    Private p;
    // The countdown of the modal dialogs is not used here (time-out 0).
    p.request = TDialogRequest::Make(AInstruction, AContent, DlgType, Buttons, HelpCtx,
                                     Tvx_Dialogs::CalcDefaultButton(Buttons), AGuid, ASaveAnswerButtons, 0);
    p.timeOut = ATimeOut;
    p.timeOutResult = ATimeOutResult;
    p.callback = std::move(ACallback);
    auto handle = std::make_shared<Tvx_DialogInterface>(p);
    // The thread keeps the handle alive until the dialog has closed.
    StartHelperThread([self = handle] { self->run(); });
    return handle;
}

// Runs on the helper thread for the dialog's whole life. The closing order matters: first the
// clickers are dropped, then the result is stored, then closed_ is set, and last the result
// callback runs.
void Tvx_DialogInterface::run() {
    TDialogRequest r = request_;
    r.Callback = [this](Tvx_CustomTaskDialog& dialog) { setUp(dialog); };
    int answer = 0;
    // An exception leaving a thread function would end the process, so it is logged and the answer
    // stays 0.
    try {
        answer = Tvx_Dialogs::MessageDlg(std::move(r));
    } catch (const std::exception& e) {
        qWarning("non-modal dialog: %s", e.what());
    }
    dialogGone();  // also when the dialog never ran
    SetResult(answer);
    // Set after the result, so whoever sees Visible() turn false reads the final answer.
    closed_.store(true);
    // Fetched once, here: a callback set later is not called.
    if (Tvx_DialogInterfaceResultCallback callback = GetResultCallback()) {
        std::shared_ptr<Ivx_DialogInterface> self = shared_from_this();
        RunOnGuiThread([&] { callback(self); });
    }
}

// Called while the dialog is being set up. The caller's callback goes first, so that buttons it
// adds or changes are in the map below.
void Tvx_DialogInterface::setUp(Tvx_CustomTaskDialog& dialog) {
    if (callback_) callback_(dialog);
    std::map<int, std::function<void()>> buttons;
    // Keyed by modal result; if two buttons share one, the later button wins.
    for (const auto& button : dialog.Buttons()) buttons[button->ModalResult] = button->Clicker();
    {
        std::lock_guard lock(mutex_);
        buttonsByResult_ = buttons;
        timeOutButton_ = nullptr;
        // With a time-out of 5000 and mrNo on a Yes/No dialog, No is pressed after five seconds.
        // With mrCancel there is no match and the dialog stays open.
        if (timeOut_ > 0) {
            if (auto it = buttons.find(timeOutResult_); it != buttons.end()) timeOutButton_ = it->second;
        }
    }
    dialog.AddOnDialogDestroyed([this] { dialogGone(); });
    bool withTimeOut = false;
    {
        std::lock_guard lock(mutex_);
        withTimeOut = static_cast<bool>(timeOutButton_);
    }
    if (withTimeOut) {
        // The waiting thread holds its own reference, so the handle outlives the wait even if
        // everyone else has let go.
        std::shared_ptr<Tvx_DialogInterface> self = shared_from_this();
        StartHelperThread([self] { self->waitForTimeOut(); });
    }
}

void Tvx_DialogInterface::waitForTimeOut() {
    std::function<void()> click;
    {
        std::unique_lock lock(mutex_);
        // Wakes early when the dialog closes, so no thread lingers for a long time-out.
        gone_.wait_for(lock, std::chrono::milliseconds(timeOut_), [this] { return dialogGone_; });
        // Empty when the dialog closed first, since dialogGone() has cleared it; then nothing is
        // pressed.
        click = std::move(timeOutButton_);
        timeOutButton_ = nullptr;
    }
    // Pressed after the lock is released: the click closes the dialog, and dialogGone() takes the
    // same mutex.
    if (click) click();
}

// Runs when the dialog is destroyed and again from run(); the second call changes nothing.
// Dropping the clickers keeps CloseDialog() and the time-out from pressing a button of a dialog
// that no longer exists.
void Tvx_DialogInterface::dialogGone() {
    std::lock_guard lock(mutex_);
    dialogGone_ = true;
    buttonsByResult_.reset();
    timeOutButton_ = nullptr;
    gone_.notify_all();
}

bool Tvx_DialogInterface::Visible() { return !closed_.load(); }

int Tvx_DialogInterface::Result() { return result_.load(); }

// Closes by pressing the button whose modal result is AResult. Before set-up, after closing or
// without such a button it does nothing: mrCancel leaves a Yes/No dialog open. The return value is
// read straight after the click, while run() stores the answer on its own thread, so a caller
// needing the final answer waits for Visible() to turn false.
int Tvx_DialogInterface::CloseDialog(int AResult) {
    std::function<void()> click;
    {
        std::lock_guard lock(mutex_);
        if (buttonsByResult_) {
            if (auto it = buttonsByResult_->find(AResult); it != buttonsByResult_->end()) click = it->second;
        }
    }
    if (click) click();
    return Result();
}

void Tvx_DialogInterface::SetResultCallback(Tvx_DialogInterfaceResultCallback ACallback) {
    std::lock_guard lock(mutex_);
    resultCallback_ = std::move(ACallback);
}

// Hands out a copy, so the callback runs without the lock and may itself call the handle.
Tvx_DialogInterfaceResultCallback Tvx_DialogInterface::GetResultCallback() {
    std::lock_guard lock(mutex_);
    return resultCallback_;
}

void Tvx_DialogInterface::SetResult(int AValue) { result_.store(AValue); }

// The returned handle may be dropped: the dialog stays open and a result callback already set is
// still called.
std::shared_ptr<Ivx_DialogInterface> Tvx_Dialogs::MessageDlgInterface(const QString& AInstruction,
                                                                      const QString& AContent, TMsgDlgType DlgType,
                                                                      TMsgDlgButtons Buttons, int HelpCtx,
                                                                      int ATimeOut, int ATimeOutResult,
                                                                      Tvx_DialogCallback ACallback) {
    return Tvx_DialogInterface::MessageDlg(AInstruction, AContent, DlgType, Buttons, HelpCtx, QString(), {},
                                           ATimeOut, ATimeOutResult, std::move(ACallback));
}

std::shared_ptr<Ivx_DialogInterface> Tvx_Dialogs::MessageDlgInterface(
    const QString& AInstruction, const QString& AContent, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
    const QString& AGuid, TMsgDlgButtons ASaveAnswerButtons, int ATimeOut, int ATimeOutResult,
    Tvx_DialogCallback ACallback) {
    return Tvx_DialogInterface::MessageDlg(AInstruction, AContent, DlgType, Buttons, HelpCtx, AGuid,
                                           ASaveAnswerButtons, ATimeOut, ATimeOutResult, std::move(ACallback));
}

}  // namespace vexa::ui
