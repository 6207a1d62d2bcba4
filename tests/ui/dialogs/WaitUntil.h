#pragma once
#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <functional>

namespace vexa::test {

// Processes the GUI thread's events until pred holds; false when the bound ran out.
inline bool waitUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace vexa::test
