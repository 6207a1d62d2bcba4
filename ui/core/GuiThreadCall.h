#pragma once
#include <functional>

class QObject;

namespace vexa::ui {

// Runs fn on the GUI thread and waits until it ran (at once when called there). An
// exception thrown by fn is rethrown in the caller. The call goes through `context`'s
// event queue: when that object is deleted before fn ran, fn is dropped and the call
// returns false. Without a Qt application fn runs directly in the caller.
bool RunOnGuiThreadBlocking(QObject* context, const std::function<void()>& fn);

}  // namespace vexa::ui
