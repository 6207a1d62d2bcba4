#include "ui/core/GuiThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QtGlobal>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vexa::ui {

namespace {

using namespace std::chrono_literals;

// Counts the running helper threads so the process can wait for them before it ends.
struct HelperThreads {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

HelperThreads& helperThreads() {
    static HelperThreads threads;  // made on first use, never at start-up
    return threads;
}

void logFailure(const char* where, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qWarning("%s: %s", where, e.what());
    } catch (...) {
        qWarning("%s: unknown exception", where);
    }
}

}  // namespace

bool GuiAvailable() { return QCoreApplication::instance() != nullptr; }

bool IsGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

bool RunOnGuiThread(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return false;
    if (QThread::currentThread() == app->thread()) {
        fn();
        return true;
    }
    // The promise lives only in the queued call: when the application drops the call
    // unrun, the waiter sees a broken promise instead of waiting for ever.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> answered = done->get_future();
    QMetaObject::invokeMethod(
        app,
        [fn = std::move(fn), done = std::move(done)]() mutable {
            try {
                fn();
                done->set_value();
            } catch (...) {
                done->set_exception(std::current_exception());
            }
            done.reset();
        },
        Qt::QueuedConnection);
    while (answered.wait_for(50ms) != std::future_status::ready) {
        if (QCoreApplication::closingDown() || QCoreApplication::instance() == nullptr) return false;
    }
    try {
        answered.get();
    } catch (const std::future_error&) {
        return false;  // dropped unrun
    }
    return true;
}

void QueueOnGuiThread(std::function<void()> fn, const QObject* context) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QPointer<const QObject> receiver(context);
    const bool bound = context != nullptr;
    QMetaObject::invokeMethod(
        app,
        [fn = std::move(fn), receiver, bound] {
            if (bound && receiver.isNull()) return;
            try {
                fn();
            } catch (...) {
                logFailure("queued call", std::current_exception());
            }
        },
        Qt::QueuedConnection);
}

void StartHelperThread(std::function<void()> fn) {
    HelperThreads& threads = helperThreads();
    {
        std::lock_guard lock(threads.mutex);
        ++threads.running;
    }
    try {
        std::thread([fn = std::move(fn), &threads] {
            try {
                fn();
            } catch (...) {
                logFailure("dialog thread", std::current_exception());
            }
            std::lock_guard lock(threads.mutex);
            --threads.running;
            threads.ended.notify_all();
        }).detach();
    } catch (...) {
        std::lock_guard lock(threads.mutex);
        --threads.running;
        throw;
    }
}

bool WaitForHelperThreads(std::chrono::milliseconds bound) {
    HelperThreads& threads = helperThreads();
    std::unique_lock lock(threads.mutex);
    return threads.ended.wait_for(lock, bound, [&] { return threads.running == 0; });
}

void LowerCurrentThreadPriority() {
    // Linux keeps a nice value per thread. The platform's lowest thread priority sits a
    // little below normal, not at idle: a poller at nice 19 would starve on a busy machine.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 5);
}

}  // namespace vexa::ui
