#include <gtest/gtest.h>

#include "tests/ui/progress/FakeProgressHost.h"
#include "ui/progress/FloatAvg.h"
#include "ui/progress/ProgressHistory.h"
#include "ui/progress/ProgressTimeText.h"
#include "ui/progress/UnitScales.h"
#include "ui/progress/UserDefined.h"

using namespace vexa::ui;
using vexa::test::FakeProgressHost;
using vexa::test::ManualClock;

namespace {

constexpr double kSecond = 1.0 / 86400.0;

TEST(ProgressStatistics, MovingAverageKeepsFiveSecondsAndSkipsTheOldestValue) {
    ManualClock clock;
    TFloatAVG avg(clock);
    avg.Add(10);
    EXPECT_EQ(avg.Average(), 0);  // one sample: no speed
    clock.Advance(1000);
    avg.Add(20);
    clock.Advance(1000);
    avg.Add(-10);  // going back lowers the speed
    EXPECT_DOUBLE_EQ(avg.Sum(), 10);
    EXPECT_DOUBLE_EQ(avg.Duration(), 2.0);
    EXPECT_DOUBLE_EQ(avg.Average(), 5.0);
    clock.Advance(6000);
    avg.Add(7);  // all older samples left the window
    EXPECT_EQ(avg.Count(), 1u);
    EXPECT_EQ(avg.Average(), 0);
}

TEST(ProgressStatistics, HistoryFinishesSamplesByShareAndAge) {
    FakeProgressHost host;
    Tvx_ProgressChartArray history(host);
    host.clock.Advance(1000);
    history.AddValue(0.004, 4, 3.0);  // below half a percent: stays live
    EXPECT_TRUE(history.Items().empty());
    EXPECT_EQ(history.Current().Steps, 4);
    EXPECT_FLOAT_EQ(history.Current().Speed, 4.0f);  // 4 steps in one second
    history.AddValue(0.006, 2, 5.0);  // moved on by 0.6 %
    ASSERT_EQ(history.Items().size(), 1u);
    EXPECT_EQ(history.Items()[0].Steps, 4);
    EXPECT_DOUBLE_EQ(history.LastPercent(), 0.006);
    history.AddValue(0.0068, -10, 9.0);  // going back leaves no trace
    EXPECT_EQ(history.Total(), 6);
    history.AddValue(0.0068, 1, 1.0);  // 0.08 % but young: stays
    EXPECT_EQ(history.Items().size(), 1u);
    host.clock.Advance(3000);
    history.AddValue(0.0070, 1, 1.0);  // 0.1 % after three seconds: finished
    EXPECT_EQ(history.Items().size(), 2u);
    EXPECT_DOUBLE_EQ(history.MaxSpeed(), 5.0);
    history.Clear();
    EXPECT_EQ(history.Current().Steps, 0);  // a new run starts without the old steps
    EXPECT_EQ(history.Current().SpeedCurrent, 0);
    EXPECT_EQ(history.MaxSpeed(), 0);
}

TEST(ProgressStatistics, SpeedIsZeroWithoutElapsedTimeAndProgressWithoutRange) {
    FakeProgressHost host;
    Tvx_ProgressChartArray history(host);
    history.AddValue(0.5, 50, 0);
    EXPECT_EQ(history.Current().Speed, 0);
    EXPECT_DOUBLE_EQ(history.Current().Progress(), 0.5);
    host.max = host.min;
    EXPECT_EQ(history.Current().Progress(), 0);
}

TEST(ProgressStatistics, GetPointMapsAndClampsToTheRectangle) {
    FakeProgressHost host;
    Tvx_ProgressChartArray history(host);
    host.clock.Advance(1000);
    history.AddValue(0.5, 50, 10.0);  // relative speed 1
    const QRect r(10, 20, 200, 100);  // left 10, top 20, right 210, bottom 120
    EXPECT_EQ(history.Current().GetPoint(r, 0, 2), QPoint(110, 70));
    EXPECT_EQ(history.Current().GetPoint(r, 0, 0.5), QPoint(110, 20));  // above the range: top
    EXPECT_EQ(history.Current().GetPoint(r, 2, 3), QPoint(110, 120));   // below: bottom
    EXPECT_EQ(history.Current().GetPoint(r, 1, 1), QPoint(110, 120));   // empty range: no division
}

struct DurationCase {
    double seconds;
    const char* text;
};

TEST(ProgressStatistics, DurationTexts) {
    const DurationCase cases[] = {
        {0.4, ""},
        {-20, ""},
        {1, "1 Sekunde"},
        {45, "45 Sekunden"},
        {200, "3 Minuten und 20 Sekunden"},
        {60, "1 Minute und 0 Sekunden"},
        {1800, "30 Minuten"},
        {1801, "ungefähr 30 Minuten"},
        {5 * 3600 + 180, "ungefähr 5 Stunden"},
        {4 * 3600 + 59 * 60, "ungefähr 4 Stunden und 59 Minuten"},
        {5 * 3600 + 59 * 60, "ungefähr 5 Stunden"},
        {26 * 3600, "ungefähr 1 Tag und 2 Stunden"},
        {2 * 3600 + 30, "ungefähr 2 Stunden und 0 Minuten"},
        {3 * 86400 + 3600, "ungefähr 3 Tage und 1 Stunde"},
    };
    for (const auto& c : cases) EXPECT_EQ(DurationToText(c.seconds * kSecond), c.text) << c.seconds;
}

TEST(ProgressStatistics, PercentDecimals) {
    const struct {
        double seconds;
        int max, expected;
    } cases[] = {{1000, 3, 0}, {1001, 3, 1}, {10001, 3, 2}, {100001, 3, 3}, {100001, 1, 1}, {0, 3, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(PercentDecimalsFor(c.seconds * kSecond, static_cast<std::uint8_t>(c.max)), c.expected) << c.seconds;
}

TEST(ProgressStatistics, TimeAndDateTexts) {
    EXPECT_EQ(FormatTimeOfDay(46000.5 + 3723 * kSecond, true), "13:02:03");
    EXPECT_EQ(FormatTimeOfDay(46000.75, false), "18:00");
    EXPECT_EQ(FormatDate(46000.2), "09.12.2025");
    EXPECT_EQ(FormatDate(2.0), "01.01.1900");
}

TEST(ProgressStatistics, UnitScaleTexts) {
    FakeProgressHost host;
    TUnitScales scales(host);
    const auto& fs = vexa::germanFormatSettings();
    EXPECT_EQ(scales.ViewSpeedOverall().FormatValue(2.5, fs), "150 Dinger je Min.");
    EXPECT_EQ(scales.ViewSpeedCurrent().FormatValue(2.5, fs), "9.000 Dinger je Std.");
    EXPECT_EQ(scales.ViewSpeedInChart().FormatValue(1.0004, fs), "1 Ding je Sek.");
    EXPECT_EQ(scales.ViewSpeedInChart().FormatValue(1.01, fs), "1 Dinger je Sek.");  // 1.01 is not 1
    scales.ViewSpeedInChart().SetDecimalPlaces(2);
    EXPECT_EQ(scales.ViewSpeedInChart().FormatValue(1234.5678, fs), "1.230,00 Dinger je Sek.");
    host.divisor = 1024;
    scales.SetViewUnit("KiB");
    scales.SetViewUnitSingular("KiB");
    EXPECT_EQ(scales.ViewSpeedOverall().FormatValue(2048.0 / 60, fs), "2 KiB je Min.");
    EXPECT_GE(host.invalidations, 3);
}

TEST(ProgressStatistics, UserDefinedValueSwitchesItsLineOn) {
    FakeProgressHost host;
    TUserDefined lines(host);
    lines.UserDefined1().SetHeader("Datei");
    EXPECT_EQ(host.invalidations, 0);  // line not shown: no repaint
    lines.UserDefined1().SetValue("a.txt");
    EXPECT_TRUE(host.options.Contains(vUserDefined1));
    lines.UserDefined1().SetValue("b.txt");
    EXPECT_EQ(host.invalidations, 1);
    lines.UserDefined0().Assign(&lines.UserDefined1());
    EXPECT_EQ(lines.UserDefined0().Header(), "Datei");
    EXPECT_FALSE(host.options.Contains(vUserDefined0));  // Assign has no reactions
    lines.UserDefined0().Assign(nullptr);
    EXPECT_EQ(lines.UserDefined0().Value(), "");
}

}  // namespace
