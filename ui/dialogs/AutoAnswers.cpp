// Stored answers of message dialogs: a dialog with a GUID offers a check box, a ticked
// box stores the answer, and the next call replays it without showing the dialog (Shift
// forces the dialog). Dormant until the host registers where the answers are kept.
#include "ui/core/GuiThread.h"
#include "ui/dialogs/DialogState.h"
#include "ui/dialogs/Dialogs.h"

namespace vexa::ui {

using namespace detail;

namespace {

std::unique_ptr<platform::Registry> openAnswersKey() {
    TAutoAnswersRegistryCreate creator = autoAnswersCreator();
    if (!creator) return nullptr;
    return creator();
}

}  // namespace

namespace detail {

TAutoAnswersRegistryCreate autoAnswersCreator() {
    DialogState& state = dialogState();
    std::lock_guard lock(state.creatorMutex);
    return state.creator;
}

std::optional<int> lookupStoredAnswer(const QString& guid, TMsgDlgButtons buttons) {
    std::unique_ptr<platform::Registry> key = openAnswersKey();
    if (!key) return std::nullopt;
    const std::string name = guid.toStdString();
    if (!key->ValueExists(name)) return std::nullopt;
    const int stored = key->ReadInteger(name);
    for (int i = 0; i < kMsgDlgBtnCount; ++i) {
        const auto button = static_cast<TMsgDlgBtn>(i);
        if (buttons.Contains(button) && ButtonModalResult(button) == stored) return stored;
    }
    return std::nullopt;  // an answer of another button set: the dialog is shown
}

bool answerMayBeSaved(int result, TMsgDlgButtons saveAnswerButtons) {
    if (saveAnswerButtons.Empty()) return true;
    for (int i = 0; i < kMsgDlgBtnCount; ++i) {
        const auto button = static_cast<TMsgDlgBtn>(i);
        if (!saveAnswerButtons.Contains(button)) continue;
        // Help never stores its answer through the set.
        const int modalResult = button == mbHelp ? 0 : ButtonModalResult(button);
        if (modalResult == result) return true;
    }
    return false;
}

}  // namespace detail

void Tvx_Dialogs::SetAutoAnswersRegistryCreate(TAutoAnswersRegistryCreate creator) {
    DialogState& state = dialogState();
    std::lock_guard lock(state.creatorMutex);
    state.creator = std::move(creator);
}

bool Tvx_Dialogs::AutoAnswersRegistryCreateRegistered() { return static_cast<bool>(autoAnswersCreator()); }

void Tvx_Dialogs::AutoAnswersAdd(const QString& AGuid, int AResultValue) {
    const QString guid = CheckGuid(AGuid);
    if (guid.isEmpty()) return;
    std::unique_ptr<platform::Registry> key = openAnswersKey();
    if (!key) return;  // nothing registered: nothing to store
    bool first = true;
    try {
        first = key->GetValueNames().empty();
    } catch (const std::exception&) {
        first = true;
    }
    key->WriteInteger(guid.toStdString(), AResultValue);
    if (first) {
        MessageDlgQueued(QStringLiteral("Hinweis"),
                         QStringLiteral("Sie können alle gespeicherten Antworten im Ribbon unter unter Optionen - "
                                        "Dialogantworten zurücksetzen.") +
                             QChar(u'\r') +
                             QStringLiteral("Diese Meldung wird nur beim ersten Hinzufügen einer automatischen "
                                            "Antwort angezeigt."),
                         mtInformation, {mbOK}, 0, mbOK, QString(), {}, 0, {});
    }
}

void Tvx_Dialogs::AutoAnswersRemove(const QString& AGuid) {
    const QString guid = CheckGuid(AGuid);
    if (guid.isEmpty()) return;
    std::unique_ptr<platform::Registry> key = openAnswersKey();
    if (!key) return;
    const std::string name = guid.toStdString();
    if (key->ValueExists(name)) key->DeleteValue(name);
}

void Tvx_Dialogs::AutoAnswersReset() {
    std::unique_ptr<platform::Registry> key = openAnswersKey();
    if (!key) return;
    // Also forgets the folders remembered by SelectDirectory: they live in the same key.
    for (const std::string& name : key->GetValueNames()) key->DeleteValue(name);
}

}  // namespace vexa::ui
