/*
 * Plays the user for dialogs that block their caller. A timer polls the top-level widgets, and
 * since it also fires inside the event loop of a modal dialog, it can answer the dialog while the
 * test is still waiting in the call that opened it. Each new visible dialog is described in a
 * SeenDialog, takes the next queued action and is recorded. The static functions build those
 * actions, so a test queues them before it opens the dialog and looks at the records afterwards.
 */
#include "tests/ui/dialogs/DialogResponder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "tests/support/GuiTestApp.h"
#include "tests/ui/dialogs/WaitUntil.h"
#include "ui/dialogs/ClassicMessageForm.h"
#include "ui/dialogs/TaskDialog.h"

namespace vexa::test {

using ui::TTaskDialogWindow;

namespace {

const char* kHandled = "vx_responderHandled";

// Reads the dialog before any action changes it. The kind is found by class, except for the input
// query, which is recognised by its object name. Fields that a kind does not have keep their
// defaults, and the owner stays unset for a dialog without a parent.
void describe(QDialog& dialog, SeenDialog& seen) {
    seen.caption = dialog.windowTitle();
    if (const QWidget* parent = dialog.parentWidget()) seen.owner = parent->window()->objectName();
    if (auto* task = dynamic_cast<TTaskDialogWindow*>(&dialog)) {
        seen.kind = QStringLiteral("task");
        seen.title = task->ShownTitle();
        seen.content = task->ShownContent();
        seen.icon = task->IconKind();
        seen.verificationVisible = task->VerificationVisible();
        seen.verification = task->ShownVerificationText();
        seen.progressVisible = task->ProgressVisible();
        seen.progress = task->ProgressValue();
    } else if (dynamic_cast<ui::TClassicMessageForm*>(&dialog) != nullptr) {
        seen.kind = QStringLiteral("classic");
        if (auto* content = dialog.findChild<QLabel*>(QStringLiteral("vx_Content"))) seen.content = content->text();
        seen.icon = dialog.findChild<QLabel*>(QStringLiteral("vx_Icon")) ? QStringLiteral("icon") : QStringLiteral("none");
    } else if (dynamic_cast<QFileDialog*>(&dialog) != nullptr) {
        seen.kind = QStringLiteral("folder");
    } else if (dialog.objectName() == QStringLiteral("vx_InputQuery")) {
        seen.kind = QStringLiteral("input");
        if (auto* prompt = dialog.findChild<QLabel*>(QStringLiteral("vx_Prompt"))) seen.prompt = prompt->text();
        if (auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("vx_Edit"))) {
            seen.editText = edit->text();
            seen.editMaxLength = edit->maxLength();
        }
    } else {
        seen.kind = QStringLiteral("other");
    }
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        // Buttons without a modal result, such as those of Qt's own file dialog, are not answers
        // and are left out.
        if (!button->property("vx_modalResult").isValid()) continue;
        seen.buttons << button->text();
        if (button->isDefault()) seen.defaultButton = button->text();
    }
}

}  // namespace

DialogResponder::DialogResponder() : timer_(std::make_unique<QTimer>()) {
    // The application object must exist before the timer is started, since QTimer depends on the
    // event dispatcher of its thread.
    GuiApp();
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { poll(); });
    timer_->start(20);
}

DialogResponder::~DialogResponder() { timer_->stop(); }

// Actions are used up in the order they were queued, one per dialog; the returned reference allows
// chaining.
DialogResponder& DialogResponder::then(Action action) {
    actions_.push_back(std::move(action));
    return *this;
}

void DialogResponder::poll() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(top);
        if (dialog == nullptr || !dialog->isVisible() || dialog->property(kHandled).toBool()) continue;
        // Marked before the action runs, because an action may let events run or leave the dialog
        // open, and a later tick would otherwise treat it as a new one and use up another action.
        dialog->setProperty(kHandled, true);
        SeenDialog seen;
        describe(*dialog, seen);
        if (actions_.empty()) {
            ++unexpected_;
            seen_.push_back(seen);
            ADD_FAILURE() << "unexpected dialog: " << seen.caption.toStdString() << " / "
                          << seen.title.toStdString() << " / " << seen.content.toStdString();
            // Closes the dialog so that the caller waiting in it returns and the test fails
            // instead of hanging.
            dialog->reject();
            continue;
        }
        // Taken off the queue before it runs, so a dialog that appears during the action gets the
        // next one.
        Action action = std::move(actions_.front());
        actions_.pop_front();
        action(*dialog, seen);
        // Recorded after the action, because actions may still add to the description, as
        // PickFolder does. A test that waits for the record therefore knows that the action has
        // finished.
        seen_.push_back(seen);
    }
}

DialogResponder::Action DialogResponder::Click(int modalResult, bool tickVerification) {
    return [modalResult, tickVerification](QDialog& dialog, SeenDialog&) {
        if (tickVerification) {
            if (auto* task = dynamic_cast<TTaskDialogWindow*>(&dialog)) task->SetVerificationChecked(true);
        }
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            // A missing property also converts to 0, so the validity check keeps a search for
            // result 0 from matching a button that has no result at all.
            if (button->property("vx_modalResult").toInt() == modalResult && button->property("vx_modalResult").isValid()) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no button with result " << modalResult;
        dialog.reject();
    };
}

DialogResponder::Action DialogResponder::Escape() {
    return [](QDialog& dialog, SeenDialog&) { dialog.reject(); };
}

// Leaves the dialog open and still uses up one action. As the dialog is already marked, later
// ticks pass it by, and the test has to close it.
DialogResponder::Action DialogResponder::Leave() {
    return [](QDialog&, SeenDialog&) {};
}

DialogResponder::Action DialogResponder::Type(const QString& text, bool confirm) {
    return [text, confirm](QDialog& dialog, SeenDialog&) {
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("vx_Edit"));
        if (edit == nullptr) {
            ADD_FAILURE() << "no input field";
            dialog.reject();
            return;
        }
        edit->clear();
        edit->insert(text);  // as typed: the length limit applies
        auto* button = dialog.findChild<QPushButton*>(confirm ? QStringLiteral("vx_OK") : QStringLiteral("vx_Cancel"));
        if (button != nullptr) button->click();
    };
}

DialogResponder::Action DialogResponder::PickFolder(const QString& folder) {
    return [folder](QDialog& dialog, SeenDialog& seen) {
        auto* picker = dynamic_cast<QFileDialog*>(&dialog);
        if (picker == nullptr) {
            ADD_FAILURE() << "no folder picker";
            dialog.reject();
            return;
        }
        // The start folder has to be read here, before setDirectory below replaces it. An empty
        // folder argument stands for cancelling, and the description is complete in that case too.
        seen.caption = picker->windowTitle();
        seen.buttons << picker->labelText(QFileDialog::Accept);
        seen.content = picker->directory().absolutePath();
        if (folder.isEmpty()) {
            picker->reject();
            return;
        }
        // Opens the folder and types its full path into the name field, as a user would.
        // (selectFile() leaves that field alone while it has the keyboard focus, which the
        // dialog gets or not depending on how soon the responder runs after it opened.)
        picker->setDirectory(folder);
        auto* name = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == nullptr) {
            ADD_FAILURE() << "no name field in the folder picker";
            picker->reject();
            return;
        }
        name->setText(folder);
        static_cast<QDialog*>(picker)->accept();  // the picker's own accept, reached through the base
    };
}

// Sets the same mark as poll does, so the window is neither recorded nor given an action. It has
// to be called before a tick finds the window visible.
void DialogResponder::Ignore(QWidget& window) { window.setProperty(kHandled, true); }

// Wraps another action: the picture is taken first, because the next action usually closes the
// dialog. The size is adjusted beforehand so that the picture shows the dialog at the size its
// content asks for.
DialogResponder::Action DialogResponder::Snapshot(const QString& name, Action next) {
    return [name, next](QDialog& dialog, SeenDialog& seen) {
        dialog.adjustSize();
        SaveWidgetPng(dialog, name.toStdString());
        next(dialog, seen);
    };
}

}  // namespace vexa::test
