#pragma once
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "ui/dialogs/Dialogs.h"

namespace vexa::ui {

// A non-modal dialog's handle: the caller watches the dialog, reads its answer, is told
// of the answer, or closes it from the program.
class Ivx_DialogInterface {
public:
    virtual ~Ivx_DialogInterface() = default;
    // True while the dialog is open (false once it closed, also after Help or a failure).
    virtual bool Visible() = 0;
    // The answer; 0 while open (Help gives -1, a dialog that could not run 0).
    virtual int Result() = 0;
    // Clicks the button with this result while the dialog is open; returns Result.
    virtual int CloseDialog(int AResult) = 0;
    virtual void SetResultCallback(Tvx_DialogInterfaceResultCallback ACallback) = 0;
    virtual Tvx_DialogInterfaceResultCallback GetResultCallback() = 0;
    virtual void SetResult(int AValue) = 0;
};

class Tvx_DialogInterface : public Ivx_DialogInterface, public std::enable_shared_from_this<Tvx_DialogInterface> {
public:
    // Starts the dialog and returns at once.
    static std::shared_ptr<Tvx_DialogInterface> MessageDlg(const QString& AInstruction, const QString& AContent,
                                                           TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                                                           const QString& AGuid, TMsgDlgButtons ASaveAnswerButtons,
                                                           int ATimeOut, int ATimeOutResult,
                                                           Tvx_DialogCallback ACallback);

    bool Visible() override;
    int Result() override;
    int CloseDialog(int AResult) override;
    void SetResultCallback(Tvx_DialogInterfaceResultCallback ACallback) override;
    Tvx_DialogInterfaceResultCallback GetResultCallback() override;
    void SetResult(int AValue) override;

    struct Private;
    explicit Tvx_DialogInterface(const Private&);

private:
    void run();
    void setUp(Tvx_CustomTaskDialog& dialog);
    void dialogGone();
    void waitForTimeOut();

    TDialogRequest request_;
    int timeOut_ = 0;
    int timeOutResult_ = 0;
    Tvx_DialogCallback callback_;

    std::atomic<int> result_{0};
    std::atomic<bool> closed_{false};
    std::mutex mutex_;
    std::condition_variable gone_;
    bool dialogGone_ = false;
    std::optional<std::map<int, std::function<void()>>> buttonsByResult_;
    std::function<void()> timeOutButton_;
    Tvx_DialogInterfaceResultCallback resultCallback_;
};

// The interval of the polling dialog's ticks: AInterval bounded to 10 .. 5000 ms.
int ContinuedTickInterval(int AInterval);

}  // namespace vexa::ui
