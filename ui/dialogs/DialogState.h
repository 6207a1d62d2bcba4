#pragma once
#include <QFont>
#include <QString>
#include <QWidget>

#include <atomic>
#include <mutex>
#include <optional>

#include "ui/dialogs/DialogRequest.h"
#include "ui/dialogs/Dialogs.h"

namespace vexa::ui::detail {

// The class-wide state of the dialog layer. The button font belongs to the GUI thread;
// the creator may be registered from any thread at start-up.
struct DialogState {
    std::optional<QFont> buttonFont;
    std::mutex creatorMutex;
    TAutoAnswersRegistryCreate creator;
    std::atomic<bool> redirected{false};
};
DialogState& dialogState();

// The creator in use (empty when none is registered).
TAutoAnswersRegistryCreate autoAnswersCreator();

// The application's title (the caption of mtCustom dialogs and of plain messages).
QString applicationTitle();

// The window a dialog is shown over: its owner when given and visible, else the active
// window when visible, else none.
QWidget* dialogParent(QWidget* owner = nullptr);

// Fills a task dialog from a request: buttons in their fixed order with the default,
// the caller's callback, then caption, icon, help context, reading order, text and title
// (overwriting what the callback set there).
void prepareTaskDialog(Tvx_CustomTaskDialog& dialog, const TDialogRequest& request);

// Stored-answer steps of a dialog call.
std::optional<int> lookupStoredAnswer(const QString& guid, TMsgDlgButtons buttons);
bool answerMayBeSaved(int result, TMsgDlgButtons saveAnswerButtons);

}  // namespace vexa::ui::detail
