#pragma once
#include <chrono>
#include <thread>

namespace vexa::test {

// Polls aCondition until it holds or aLimit has passed on the monotonic clock; whether it
// held. The bound only decides how long a failing test takes, so it is generous for a
// loaded machine. (Window tests have their own, which also runs the GUI thread's events.)
template <typename Pred>
bool waitUntil(Pred aCondition, std::chrono::milliseconds aLimit = std::chrono::seconds(20),
               std::chrono::milliseconds aStep = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + aLimit;
    while (!aCondition()) {
        if (std::chrono::steady_clock::now() >= deadline) return aCondition();
        std::this_thread::sleep_for(aStep);
    }
    return true;
}

}  // namespace vexa::test
