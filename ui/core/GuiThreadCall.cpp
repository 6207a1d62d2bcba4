#include "ui/core/GuiThreadCall.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <exception>

namespace vexa::ui {

bool RunOnGuiThreadBlocking(QObject* context, const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return true;
    }
    std::exception_ptr error;
    bool ran = false;
    // A blocking queued call: Qt releases the waiter also when the event is dropped
    // because the context object went away.
    QMetaObject::invokeMethod(
        context ? context : app,
        [&] {
            ran = true;
            try {
                fn();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error) std::rethrow_exception(error);
    return ran;
}

}  // namespace vexa::ui
