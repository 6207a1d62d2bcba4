/*
 * Keeps only the text of an exception and opens the dialog after the catch block has ended, under
 * a second guard of its own.
 */
#include "ui/dialogs/SlotGuard.h"

#include <QString>
#include <QtGlobal>

#include <exception>

#include "ui/dialogs/Dialogs.h"

namespace vexa::ui {

void RunGuarded(const std::function<void()>& body) {
    QString message;
    try {
        // An empty function throws std::bad_function_call here, which is reported like any other
        // failure.
        body();
        return;
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("Unbekannter Fehler");
    }
    try {
        Tvx_Dialogs::MessageDlg(message, mtError, {mbOK}, 0);
    } catch (const std::exception& e) {
        qWarning("error dialog failed: %s (after: %s)", e.what(), qUtf8Printable(message));
    } catch (...) {
        qWarning("error dialog failed (after: %s)", qUtf8Printable(message));
    }
}

}  // namespace vexa::ui
