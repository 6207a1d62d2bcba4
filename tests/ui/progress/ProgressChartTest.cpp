#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/GuiTestApp.h"
#include "tests/ui/progress/FakeProgressHost.h"
#include "ui/progress/ProgressChart.h"
#include "ui/progress/ProgressPainterDefault.h"

using namespace vexa::ui;
using vexa::test::GuiApp;
using vexa::test::ManualClock;

namespace {

// Records what the chart tells its painters.
class RecordingPainter : public Ivx_ProgressChartPainter {
public:
    void SetViewOptions(Tvx_ProgressChartViewOptions) override {}
    void SetProgressChart(Tvx_ProgressChart* Value) override {
        if (chart) chart->Painters().Remove(this);
        chart = Value;
        if (chart) chart->Painters().Add(this);
    }
    void SetAutoHeight(bool) override {}
    void ReleaseProgressChart() override { chart = nullptr; }
    void Paint() override { log += "P"; }
    void Invalidate() override { log += "I"; }
    void Update() override { log += "U"; }
    void LayoutChanged() override { log += "L"; }
    void ChartReset() override { log += "R"; }
    void PositionChanged() override { log += "C"; }
    Tvx_ProgressChart* chart = nullptr;
    std::string log;
};

TEST(ProgressChart, NewChartDefaults) {
    GuiApp();
    Tvx_ProgressChart chart;
    EXPECT_EQ(chart.Min(), 1);
    EXPECT_EQ(chart.Max(), 100);
    EXPECT_EQ(chart.Position(), 0);
    EXPECT_EQ(chart.PercentReal(), 0);
    EXPECT_EQ(chart.Caption(), "Fortschritt");
    EXPECT_EQ(chart.size(), QSize(500, 300));
    EXPECT_EQ(chart.MainPainter(), nullptr);
    EXPECT_EQ(chart.ResolveChartColor(clNone), 0xC0DCC0u);
    chart.SetChartColor(clRed);
    EXPECT_EQ(chart.ResolveChartColor(clDefault), clRed);
    EXPECT_EQ(chart.ResolveChartColor(clBlue), clBlue);
}

TEST(ProgressChart, PropertyClamps) {
    GuiApp();
    Tvx_ProgressChart chart;
    chart.SetDivisor(0);
    EXPECT_EQ(chart.Divisor(), 1);
    chart.SetChartColor(clNone);
    EXPECT_EQ(chart.ChartColor(), clDefault);
    chart.SetLineHeightPercent(0.5);
    EXPECT_EQ(chart.LineHeightPercent(), 1.0);
    chart.SetLineHeightPercent(5);
    EXPECT_EQ(chart.LineHeightPercent(), 3.0);
    chart.SetSmoothingLevel(-3);
    EXPECT_EQ(chart.SmoothingLevel(), 0);
    chart.SetSmoothingLevel(20);
    EXPECT_EQ(chart.SmoothingLevel(), 10);
    chart.SetPainterClass("  <Tvx_ProgressPainterDefault>  ");
    EXPECT_EQ(chart.PainterClass(), "<Tvx_ProgressPainterDefault>");
    chart.SetPainterClass("(default)");
    EXPECT_EQ(chart.PainterClass(), "(Default)");
    ASSERT_NE(chart.MainPainter(), nullptr);
}

TEST(ProgressChart, PositionStatisticsAndPainterCalls) {
    GuiApp();
    ManualClock clock;
    Tvx_ProgressChart chart(nullptr, clock);
    RecordingPainter painter;
    painter.SetProgressChart(&chart);
    chart.Reset(true, 0, 100);
    EXPECT_EQ(painter.log, "LIRP");
    painter.log.clear();
    clock.Advance(10000);
    chart.SetPosition(50);
    EXPECT_EQ(painter.log, "CIU");
    EXPECT_DOUBLE_EQ(chart.PercentReal(), 0.5);
    EXPECT_DOUBLE_EQ(chart.PercentTime(), 0.475);  // factor 10 lags in the middle
    EXPECT_NEAR(chart.EstimatedDuration() * 86400, 10 / 0.475, 1e-6);
    chart.SetProgressionsFaktor(-150);
    EXPECT_EQ(chart.ProgressionsFaktor(), -100);
    EXPECT_DOUBLE_EQ(chart.PercentTime(), 0.75);
    chart.SetPosition(250);
    EXPECT_EQ(chart.Position(), 100);
    chart.Step(-30);
    EXPECT_EQ(chart.Position(), 70);
    chart.SetPosition(-5);
    EXPECT_EQ(chart.Position(), 0);
    chart.Reset(false, 5, -1);
    EXPECT_EQ(chart.Position(), 0);
    EXPECT_EQ(chart.Max(), 100);
    chart.Step(1);
    EXPECT_EQ(chart.Position(), 5);  // counts from Min
    chart.SetMin(200);
    chart.SetPosition(7);
    EXPECT_EQ(chart.Position(), 200);  // Min above Max: every position is Min
    painter.SetProgressChart(nullptr);
}

TEST(ProgressChart, ReadyHandlersFireOnMaxAndOnAnEmptyRange) {
    GuiApp();
    ManualClock clock;
    Tvx_ProgressChart chart(nullptr, clock);
    std::vector<double> durations;
    const int id = Tvx_ProgressChart::AddReadyHandler([&](Tvx_ProgressChart* sender, double d) {
        EXPECT_EQ(sender, &chart);
        durations.push_back(d);
    });
    chart.Reset(false, 1, 10);
    clock.Advance(4000);
    chart.SetPosition(10);
    chart.SetPosition(10);  // a repeated landing fires again
    ASSERT_EQ(durations.size(), 2u);
    EXPECT_NEAR(durations[0] * 86400, 4.0, 1e-6);
    chart.Reset(false, 3, 3);
    chart.SetPosition(3);  // empty range: no division, duration 0
    ASSERT_EQ(durations.size(), 3u);
    EXPECT_EQ(durations[2], 0);
    EXPECT_EQ(chart.PercentReal(), 0);
    chart.ReadyNotification = false;
    chart.SetPosition(3);
    EXPECT_EQ(durations.size(), 3u);
    Tvx_ProgressChart::RemoveReadyHandler(id);
    chart.ReadyNotification = true;
    chart.SetPosition(3);
    EXPECT_EQ(durations.size(), 3u);
}

TEST(ProgressChart, PainterRegistry) {
    GuiApp();
    EXPECT_EQ(Tvx_ProgressChart::DefaultPainterClass(), &Tvx_ProgressPainterDefault::Class());
    try {
        Tvx_ProgressChart::RegisterPainter("DEFAULT", &Tvx_ProgressPainterDefault::Class(), false);
        FAIL() << "a second registration must raise";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Painter \"DEFAULT\" ist bereits registriert.");
    }
    EXPECT_EQ(Tvx_ProgressChart::RegisteredPainters().size(), 1u);
    Tvx_ProgressChart::CycleDefaultPainter();  // a single entry: nothing changes
    EXPECT_EQ(Tvx_ProgressChart::DefaultPainterClass(), &Tvx_ProgressPainterDefault::Class());
}

TEST(ProgressChart, PainterThatLeavesDuringANotificationIsSafe) {
    GuiApp();
    Tvx_ProgressChart chart;
    RecordingPainter second;
    struct Leaver : RecordingPainter {
        RecordingPainter* other = nullptr;
        void PositionChanged() override {
            other->SetProgressChart(nullptr);  // removes another painter mid-walk
            SetProgressChart(nullptr);
        }
    } first;
    first.other = &second;
    first.SetProgressChart(&chart);
    second.SetProgressChart(&chart);
    chart.SetPosition(10);
    EXPECT_EQ(second.log, "");
    EXPECT_TRUE(chart.Painters().Items().empty());
}

TEST(ProgressChart, StepsFromSeveralWorkersAllArriveAndExceptionsComeBack) {
    GuiApp();
    Tvx_ProgressChart chart;
    chart.Reset(false, 0, 100000);
    constexpr int kThreads = 4, kSteps = 500;
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < kSteps; ++i) chart.Step(1);
            ++done;
        });
    while (done < kThreads) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (auto& w : workers) w.join();
    EXPECT_EQ(chart.Position(), kThreads * kSteps);

    // A ready handler that throws: the worker gets the exception.
    const int id = Tvx_ProgressChart::AddReadyHandler([](Tvx_ProgressChart*, double) { throw std::runtime_error("kaputt"); });
    std::string caught;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        try {
            chart.SetPosition(100000);
        } catch (const std::exception& e) {
            caught = e.what();
        }
        finished = true;
    });
    while (!finished) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    Tvx_ProgressChart::RemoveReadyHandler(id);
    EXPECT_EQ(caught, "kaputt");
    EXPECT_EQ(chart.Position(), 100000);  // the statistics were updated before
}

}  // namespace
