#pragma once
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

class QObject;

namespace vexa::ui {

// The one way work of other threads reaches the GUI thread.
//
// "GUI thread" is the thread of the running QApplication. In a process without one (the
// service modes) nothing is ever carried over: blocking calls return at once with their
// fallback and queued calls are dropped, so no caller can hang.

// True when a Qt application object exists in this process.
bool GuiAvailable();
// True on the thread of the Qt application object (false when there is none).
bool IsGuiThread();

// Runs fn on the GUI thread and waits for it (directly when called there). An exception
// thrown by fn is rethrown in the caller. Returns false without running fn when there is
// no GUI, or when the application goes down before fn ran.
bool RunOnGuiThread(std::function<void()> fn);

// The same with a result; fallback when fn could not run.
template <class R>
R CallOnGuiThread(std::function<R()> fn, R fallback) {
    std::optional<R> result;
    RunOnGuiThread([&result, &fn] { result.emplace(fn()); });
    return result ? std::move(*result) : std::move(fallback);
}

// Queues fn for the GUI thread and returns at once. With a context object, fn runs only
// while that object lives (a deleted receiver is never called); the object must belong to
// the GUI thread. Without a GUI the call is dropped. Exceptions of fn are caught and
// logged: none reaches the event loop.
void QueueOnGuiThread(std::function<void()> fn, const QObject* context = nullptr);

// Starts a short-lived helper thread (the dialogs' waiting threads). Its body's
// exceptions are caught and logged. The process can wait for all of them at its end.
void StartHelperThread(std::function<void()> fn);
// Waits until every helper thread has ended; false when the bound ran out first.
bool WaitForHelperThreads(std::chrono::milliseconds bound);

// Lowers the calling thread's scheduling priority a few steps below normal (pollers).
void LowerCurrentThreadPriority();

}  // namespace vexa::ui
