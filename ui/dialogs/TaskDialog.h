#pragma once
#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QElapsedTimer;

namespace vexa::ui {

class TImageList;
class Tvx_CustomTaskDialog;
class TTaskDialogWindow;

// Flags of a task dialog (the subset the dialog layer uses).
enum TTaskDialogFlag : std::uint32_t {
    tfUseHiconMain = 1u << 0,     // the custom main icon is shown instead of the stock one
    tfCallbackTimer = 1u << 1,    // the timer event is called while the dialog is open
    tfShowProgressBar = 1u << 2,  // a progress bar below the content
    tfRtlLayout = 1u << 3,        // right-to-left reading
};
using TTaskDialogFlags = std::uint32_t;

// The stock main icons.
enum class TTaskDialogIcon { None, Warning, Error, Information, Question };

namespace detail {
// What a running dialog shares with its buttons, so that a click from any thread reaches
// the window while it is open and nothing after it closed. Touched on the GUI thread only.
struct TaskDialogLive {
    TTaskDialogWindow* window = nullptr;
};
}  // namespace detail

// One button of the dialog.
class TTaskDialogButtonItem {
public:
    QString Caption;
    int ModalResult = 0;
    bool Default = false;
    bool Enabled = true;

    // Clicks the button: the dialog closes with its modal result. Safe from any thread (a
    // click from another thread is delivered on the GUI thread); no effect while the
    // dialog is not open.
    void Click() const;
    // A clicker that stays safe to call after the button and the dialog are gone.
    std::function<void()> Clicker() const;

private:
    friend class Tvx_CustomTaskDialog;
    std::weak_ptr<detail::TaskDialogLive> live_;
};

// The dialog layer's task dialog: caption, main instruction (title), content, icon,
// verification check box, progress bar, buttons by modal result and a timer event. The
// object describes the dialog; Execute builds its window, runs it modally and removes it.
// Everything but Click and Clicker belongs to the GUI thread.
class Tvx_CustomTaskDialog {
public:
    Tvx_CustomTaskDialog();
    ~Tvx_CustomTaskDialog();
    Tvx_CustomTaskDialog(const Tvx_CustomTaskDialog&) = delete;
    Tvx_CustomTaskDialog& operator=(const Tvx_CustomTaskDialog&) = delete;

    QString Caption;
    QString Title;
    QString VerificationText;
    QString FooterText;
    int HelpContext = 0;
    TTaskDialogIcon MainIcon = TTaskDialogIcon::None;
    QIcon CustomMainIcon;  // shown when tfUseHiconMain is set

    // The content; changes show at once while the dialog is open.
    const QString& Text() const { return text_; }
    void SetText(const QString& text);
    TTaskDialogFlags Flags() const { return flags_; }
    void SetFlags(TTaskDialogFlags flags);
    bool HasFlag(TTaskDialogFlag flag) const { return (flags_ & flag) != 0; }
    // Progress bar range and position (shown with tfShowProgressBar).
    void SetProgressRange(int min, int max);
    void SetProgressPosition(int position);
    int ProgressPosition() const { return progressPosition_; }

    TTaskDialogButtonItem& AddButton(const QString& caption, int modalResult);
    const std::vector<std::unique_ptr<TTaskDialogButtonItem>>& Buttons() const { return buttons_; }

    // Called with the milliseconds since the dialog opened, while tfCallbackTimer is set.
    std::function<void(Tvx_CustomTaskDialog&, std::int64_t)> OnTimer;
    // Called once the window is built, before it shows.
    std::function<void(Tvx_CustomTaskDialog&, QDialog&)> OnDialogConstructed;
    // Called when the dialog object goes away (on the GUI thread).
    void AddOnDialogDestroyed(std::function<void()> fn);

    // True with the main icon of a PNG image (tfUseHiconMain set); false without image.
    bool IconFromPng(const QImage& png);
    // True with entry AIndex of the list as main icon (tfUseHiconMain set); false without
    // a list or for an index out of range.
    bool IconFromImageList(const TImageList* imageList, int index);

    // Runs the dialog modally. False when it cannot run: no GUI, not on the GUI thread.
    bool Execute(QWidget* parent);
    int ModalResult() const { return modalResult_; }
    bool VerificationChecked() const { return verificationChecked_; }

    // The open window, or nullptr.
    TTaskDialogWindow* Window() const { return live_->window; }

private:
    friend class TTaskDialogWindow;
    QString text_;
    TTaskDialogFlags flags_ = 0;
    int progressMin_ = 0;
    int progressMax_ = 100;
    int progressPosition_ = 0;
    std::vector<std::unique_ptr<TTaskDialogButtonItem>> buttons_;
    std::vector<std::function<void()>> onDestroyed_;
    std::shared_ptr<detail::TaskDialogLive> live_;
    int modalResult_ = 0;
    bool verificationChecked_ = false;
};

// The window of a running task dialog. Closing it without a button (Esc, title bar)
// answers Cancel (2).
class TTaskDialogWindow : public QDialog {
public:
    TTaskDialogWindow(Tvx_CustomTaskDialog& owner, QWidget* parent);
    ~TTaskDialogWindow() override;

    Tvx_CustomTaskDialog& Owner() const { return owner_; }
    void Finish(int modalResult);

    // What the window shows (tests and the responder read these).
    QString ShownTitle() const;
    QString ShownContent() const;
    QString IconKind() const { return iconKind_; }
    bool VerificationVisible() const;
    QString ShownVerificationText() const;
    void SetVerificationChecked(bool checked);
    bool ProgressVisible() const;
    int ProgressValue() const;
    std::vector<QPushButton*> ButtonWidgets() const { return buttonWidgets_; }

    void reject() override;

private:
    friend class Tvx_CustomTaskDialog;
    void refreshText();
    void refreshFlags();
    void refreshProgress();
    void tick();

    Tvx_CustomTaskDialog& owner_;
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* content_ = nullptr;
    QWidget* contentScroller_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QCheckBox* verification_ = nullptr;
    QTimer* timer_ = nullptr;
    std::unique_ptr<QElapsedTimer> clock_;
    std::vector<QPushButton*> buttonWidgets_;
    QString iconKind_;
    std::exception_ptr pendingError_;
};

// The text as a label shows it: CR LF and lone CR become line breaks.
QString DisplayText(const QString& text);

}  // namespace vexa::ui
