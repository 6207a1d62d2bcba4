#pragma once
#include <cstdint>
#include <deque>

#include "ui/progress/ProgressClock.h"

namespace vexa::ui {

struct TFloatAVGItem {
    std::uint64_t Tick = 0;
    double Value = 0;
};

// Moving average of the step changes over the last five seconds: the chart's current
// speed in steps per second.
class TFloatAVG {
public:
    explicit TFloatAVG(const IProgressClock& clock) : fClock(clock) {}

    void Add(double AValue);
    // Sum of all samples but the oldest (whose change happened before the window began).
    double Sum() const;
    // Seconds from the oldest sample to now.
    double Duration() const;
    double Average() const;
    void Clear() { fItems.clear(); }
    std::size_t Count() const { return fItems.size(); }

    static constexpr std::uint64_t kWindowMs = 5000;

private:
    const IProgressClock& fClock;
    std::deque<TFloatAVGItem> fItems;
};

}  // namespace vexa::ui
