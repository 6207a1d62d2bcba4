#pragma once
#include <cstdint>
#include <initializer_list>

namespace vexa::ui {

// What a progress chart may show: the first fifteen name text lines, the last three
// drawing elements.
enum Tvx_ProgressChartViewOption : std::uint8_t {
    vCaption,
    vDescription,
    vProgress,
    vSpeed,
    vSpeedCurrent,
    vEstimatedDuration,
    vEstimatedEnd,
    vEstimatedLeftTime,
    vElapsedTime,
    vStepsLeft,
    vStepCompleted,
    vStepAll,
    vUserDefined0,
    vUserDefined1,
    vUserDefined2,
    vDrawGrid,
    vDrawBorder,
    cDrawLineShadow,
};

// A set of view options, one bit per option.
class Tvx_ProgressChartViewOptions {
public:
    constexpr Tvx_ProgressChartViewOptions() = default;
    constexpr Tvx_ProgressChartViewOptions(std::initializer_list<Tvx_ProgressChartViewOption> options) {
        for (auto o : options) bits_ |= Bit(o);
    }
    constexpr bool Contains(Tvx_ProgressChartViewOption o) const { return (bits_ & Bit(o)) != 0; }
    constexpr Tvx_ProgressChartViewOptions With(Tvx_ProgressChartViewOption o) const {
        Tvx_ProgressChartViewOptions r = *this;
        r.bits_ |= Bit(o);
        return r;
    }
    constexpr Tvx_ProgressChartViewOptions Without(Tvx_ProgressChartViewOption o) const {
        Tvx_ProgressChartViewOptions r = *this;
        r.bits_ &= ~Bit(o);
        return r;
    }
    constexpr std::uint32_t Bits() const { return bits_; }
    friend constexpr bool operator==(Tvx_ProgressChartViewOptions a, Tvx_ProgressChartViewOptions b) {
        return a.bits_ == b.bits_;
    }

private:
    static constexpr std::uint32_t Bit(Tvx_ProgressChartViewOption o) { return 1u << static_cast<unsigned>(o); }
    std::uint32_t bits_ = 0;
};

inline constexpr Tvx_ProgressChartViewOptions kDefaultViewOptions{
    vCaption,         vProgress,          vSpeed,    vSpeedCurrent, vEstimatedDuration,
    vEstimatedEnd,    vEstimatedLeftTime, vStepsLeft, vDrawGrid,    vDrawBorder};

// Which speed the curve and its maximum follow.
enum class TModes : std::uint8_t { cmCurrent, cmAverage };
enum class TDrawMode : std::uint8_t { cdmGDIPlus, cdmGDI, cdmGDIGradient };

// What the statistics objects read of, and tell to, the chart that owns them.
class IProgressChartHost {
public:
    virtual ~IProgressChartHost() = default;
    virtual TModes Mode() const = 0;
    virtual std::int64_t Min() const = 0;
    virtual std::int64_t Max() const = 0;
    virtual std::int64_t Divisor() const = 0;
    // Milliseconds since the run's last reset.
    virtual std::uint64_t ElapsedMs() const = 0;
    virtual const class IProgressClock& Clock() const = 0;
    virtual Tvx_ProgressChartViewOptions ViewOptions() const = 0;
    virtual void SetViewOptions(Tvx_ProgressChartViewOptions value) = 0;
    // Asks the chart control to repaint.
    virtual void InvalidateChart() = 0;
};

}  // namespace vexa::ui
