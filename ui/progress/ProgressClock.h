#pragma once
#include <cstdint>

namespace vexa::ui {

// Where the progress chart takes its time from: a millisecond tick counter (the moving
// average, the speed history, the run's stopwatch) and the local wall clock as a
// TDateTime (days since 1899-12-30). Tests inject a clock they move by hand.
class IProgressClock {
public:
    virtual ~IProgressClock() = default;
    virtual std::uint64_t TickMs() const = 0;
    virtual double Now() const = 0;
};

// The system's monotonic millisecond counter and local time.
const IProgressClock& SystemProgressClock();

// Local time as a TDateTime.
double LocalNowAsDateTime();

}  // namespace vexa::ui
