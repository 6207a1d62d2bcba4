#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace vexa::test {

// What the responder saw of one dialog.
struct SeenDialog {
    QString kind;  // "task", "classic", "input", "folder", "other"
    QString caption;
    QString owner;  // object name of the window the dialog belongs to; empty: none
    QString title;
    QString content;
    QString icon;
    bool verificationVisible = false;
    QString verification;
    QStringList buttons;
    QString defaultButton;
    bool progressVisible = false;
    int progress = -1;
    QString prompt;  // input dialogs
    QString editText;
    int editMaxLength = 0;
};

// Answers the dialogs a test opens, in order, from the GUI thread's event loop (also
// inside modal loops): each open dialog is recorded and handed the next scripted action.
// A dialog without a scripted action fails the test and is closed, so no test can hang.
class DialogResponder {
public:
    using Action = std::function<void(QDialog&, SeenDialog&)>;

    DialogResponder();
    ~DialogResponder();
    DialogResponder(const DialogResponder&) = delete;
    DialogResponder& operator=(const DialogResponder&) = delete;

    // The action for the next dialog that opens.
    DialogResponder& then(Action action);

    // Clicks the button with this modal result (ticking the verification box first).
    static Action Click(int modalResult, bool tickVerification = false);
    // Closes without a button (Esc).
    static Action Escape();
    // Leaves the dialog alone (its time-out answers).
    static Action Leave();
    // Types into an input dialog and confirms or cancels.
    static Action Type(const QString& text, bool confirm);
    // Chooses a folder in the folder picker, or cancels with an empty folder.
    static Action PickFolder(const QString& folder);
    // Saves a picture of the dialog, then runs next.
    static Action Snapshot(const QString& name, Action next);

    // A window of the test itself that is a dialog (e.g. the window under test): never
    // taken for a dialog to answer.
    static void Ignore(QWidget& window);

    const std::vector<SeenDialog>& Seen() const { return seen_; }
    int Pending() const { return static_cast<int>(actions_.size()); }
    int Unexpected() const { return unexpected_; }

private:
    void poll();

    std::unique_ptr<QTimer> timer_;
    std::deque<Action> actions_;
    std::vector<SeenDialog> seen_;
    int unexpected_ = 0;
};

}  // namespace vexa::test
