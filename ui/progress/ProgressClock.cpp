/*
 * Supplies the real clock behind the progress chart: a steady millisecond counter for measuring
 * spans, and the local date and time as fractional days.
 */
#include "ui/progress/ProgressClock.h"

#include <chrono>
#include <ctime>

namespace vexa::ui {

namespace {

class SystemClock final : public IProgressClock {
public:
    std::uint64_t TickMs() const override {
        // steady_clock does not jump when the system time is set, which keeps tick differences
        // usable.
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }
    double Now() const override { return LocalNowAsDateTime(); }
};

}  // namespace

const IProgressClock& SystemProgressClock() {
    static const SystemClock clock;
    return clock;
}

double LocalNowAsDateTime() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&secs, &local);
    const double ms = static_cast<double>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    // Unix day 0 is TDateTime 25569; tm_gmtoff carries the local offset in seconds.
    const double localSecs = static_cast<double>(secs) + static_cast<double>(local.tm_gmtoff) + ms / 1000.0;
    // Noon UTC on Unix day 0 with an offset of one hour is 46800 seconds, giving 0.5417 + 25569 =
    // 25569.5417.
    return localSecs / 86400.0 + 25569.0;
}

}  // namespace vexa::ui
