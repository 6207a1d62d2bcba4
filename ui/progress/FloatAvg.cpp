/*
 * Keeps timed samples in arrival order, drops old ones only when Add runs, and divides their sum
 * by the time from the oldest to now.
 */
#include "ui/progress/FloatAvg.h"

namespace vexa::ui {

void TFloatAVG::Add(double AValue) {
    const std::uint64_t tick = fClock.TickMs();
    fItems.push_back({tick, AValue});
    // The new sample always stays; a tick counter near its start has no older window.
    if (tick >= kWindowMs) {
        const std::uint64_t limit = tick - kWindowMs;
        while (!fItems.empty() && fItems.front().Tick <= limit) fItems.pop_front();
    }
}

double TFloatAVG::Sum() const {
    if (fItems.size() < 2) return 0;
    double sum = 0;
    for (std::size_t i = 1; i < fItems.size(); ++i) sum += fItems[i].Value;
    return sum;
}

double TFloatAVG::Duration() const {
    if (fItems.size() < 2) return 0;
    const std::uint64_t now = fClock.TickMs();
    const std::uint64_t oldest = fItems.front().Tick;
    return now > oldest ? static_cast<double>(now - oldest) / 1000.0 : 0.0;
}

double TFloatAVG::Average() const {
    const double duration = Duration();
    if (fItems.size() < 2 || duration <= 0) return 0;
    // Samples 2, 4 and 6 at 1000, 2000 and 3000 ms, read at 3000 ms, give 10 over 2 seconds, so 5.
    return Sum() / duration;
}

}  // namespace vexa::ui
