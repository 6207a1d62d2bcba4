#include "ui/core/WindowLayer.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QScreen>
#include <QWidget>

#include "ui/core/WorkArea.h"
#include "ui/progress/TaskBar.h"

namespace vexa::ui {

namespace {

// Windows the layer places; menus, combo lists and tool tips are placed by Qt itself.
bool PlacedByTheLayer(const QWidget& widget) {
    if (!widget.isWindow()) return false;
    const Qt::WindowType type = widget.windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Tool;
}

// Where a dialog that was given no position of its own opens: centred over the window it
// belongs to when that is shown, else centred in the work area of its screen. (Qt centres
// such a dialog in its own show handler, but only while nothing has moved it yet; the
// layer runs first, and any move of its own would leave the dialog where it was made.)
void CentreUnplacedDialog(QWidget& dialog) {
    if (qobject_cast<QDialog*>(&dialog) == nullptr || dialog.testAttribute(Qt::WA_Moved)) return;
    const QWidget* owner = dialog.parentWidget() != nullptr ? dialog.parentWidget()->window() : nullptr;
    if (owner != nullptr && owner->isVisible() && !owner->isMinimized()) {
        // The owner's frame as the dialog's own is counted: a window just shown may not
        // have its frame reported yet, and centring over its client area alone would put
        // the dialog half a title bar too low.
        CentreFrameOver(dialog, PlacementFrameGeometry(*owner));
        return;
    }
    const QScreen* screen = owner != nullptr ? owner->screen() : dialog.screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) CentreFrameOver(dialog, screen->availableGeometry());
}

}  // namespace

TWindowLayer::TWindowLayer() {
    quitOnLastWindowClosed_ = QGuiApplication::quitOnLastWindowClosed();
    // Each main window ends the program from its own close.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    Tvx_TaskBar3::InitTaskbarList();
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

TWindowLayer::~TWindowLayer() {
    Tvx_TaskBar3::ReleaseTaskbarList();
    QGuiApplication::setQuitOnLastWindowClosed(quitOnLastWindowClosed_);
}

bool TWindowLayer::eventFilter(QObject* watched, QEvent* event) {
    // The show event comes before the window is mapped: it appears where it stays.
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (PlacedByTheLayer(*widget)) {
            CentreUnplacedDialog(*widget);
            KeepInWorkArea(*widget);
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vexa::ui
