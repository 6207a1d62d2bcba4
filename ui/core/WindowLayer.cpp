#include "ui/core/WindowLayer.h"

#include <QApplication>
#include <QEvent>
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
        if (PlacedByTheLayer(*widget)) KeepInWorkArea(*widget);
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vexa::ui
