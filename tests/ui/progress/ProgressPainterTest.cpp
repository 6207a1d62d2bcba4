#include <gtest/gtest.h>

#include <QImage>
#include <QProgressBar>

#include "tests/support/GuiTestApp.h"
#include "tests/ui/progress/FakeProgressHost.h"
#include "ui/progress/ProgressBarStyle.h"
#include "ui/progress/ProgressChart.h"
#include "ui/progress/ProgressPainterDefault.h"

using namespace vexa::ui;
using vexa::test::GuiApp;
using vexa::test::ManualClock;
using vexa::test::SaveWidgetPng;

namespace {

// A run of 1000 steps, about 600 done at a changing pace over a minute.
void FeedRun(Tvx_ProgressChart& chart, ManualClock& clock) {
    chart.Reset(false, 1, 1000);
    for (int i = 0; i < 60; ++i) {
        clock.Advance(1000);
        chart.Step(i < 30 ? 8 + i % 5 : 12 - i % 7);
    }
}

Tvx_ProgressPainterDefault& PainterOf(Tvx_ProgressChart& chart) {
    chart.show();
    chart.grab();  // the first paint makes the main painter
    auto* painter = dynamic_cast<Tvx_ProgressPainterDefault*>(chart.MainPainter());
    EXPECT_NE(painter, nullptr);
    return *painter;
}

int CountPixels(const QImage& image, const QRect& area, QRgb colour) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) ++n;
    return n;
}

TEST(ProgressPainter, ChartWithCurveAtSeveralSizes) {
    GuiApp();
    struct Case {
        int width, height;
        const char* name;
    } cases[] = {{500, 300, "progress-chart-500x300"}, {700, 420, "progress-chart-700x420"}, {380, 320, "progress-chart-380x320"}};
    for (const auto& c : cases) {
        ManualClock clock;
        Tvx_ProgressChart chart(nullptr, clock);
        chart.resize(c.width, c.height);
        chart.SetDescription("Dateien werden übertragen");
        chart.UnitScales().SetViewUnit("Dateien");
        chart.UnitScales().SetViewUnitSingular("Datei");
        chart.SetViewOptions(chart.ViewOptions().With(vStepAll).With(vStepCompleted).With(vElapsedTime));
        Tvx_ProgressPainterDefault& painter = PainterOf(chart);
        FeedRun(chart, clock);
        const QImage image = chart.grab().toImage();
        SaveWidgetPng(chart, c.name);
        EXPECT_TRUE(painter.CurveDrawn()) << c.name;
        EXPECT_EQ(painter.ProgressBar(), nullptr) << c.name;
        const QRect area = painter.ChartRect();
        EXPECT_GE(area.height(), 64) << c.name;
        EXPECT_GT(area.top(), 40) << c.name;  // caption, description and share done above it
        EXPECT_LT(area.bottom(), c.height - 60) << c.name;  // statistics below it
        // The chart colour's fill reaches 60 % across and no further.
        const int fillRight = area.left() + static_cast<int>(area.width() * chart.PercentReal());
        const QImage sub = image.copy(area);
        EXPECT_GT(CountPixels(image, QRect(fillRight + 5, area.top() + 3, 20, 5), qRgb(255, 255, 255)), 80) << c.name;
        EXPECT_NE(sub, QImage());
    }
}

TEST(ProgressPainter, OnlyCaptionAndDescriptionBeforeTheFirstPosition) {
    GuiApp();
    ManualClock clock;
    Tvx_ProgressChart chart(nullptr, clock);
    chart.SetDescription("   ");  // blanks only: no line
    Tvx_ProgressPainterDefault& painter = PainterOf(chart);
    chart.grab();
    ASSERT_NE(painter.Layout(), nullptr);
    for (const auto& line : painter.Layout()->Items()) EXPECT_NE(line.Kind, vDescription);
    EXPECT_FALSE(painter.CurveDrawn());
    SaveWidgetPng(chart, "progress-chart-before-start");
}

TEST(ProgressPainter, SmallChartAreaFallsBackToAProgressBar) {
    GuiApp();
    ManualClock clock;
    Tvx_ProgressChart chart(nullptr, clock);
    chart.resize(420, 200);
    Tvx_ProgressPainterDefault& painter = PainterOf(chart);
    FeedRun(chart, clock);
    chart.grab();
    ASSERT_NE(painter.ProgressBar(), nullptr);
    EXPECT_EQ(painter.ProgressBar()->GetMax(), 10000);
    EXPECT_EQ(painter.ProgressBar()->GetControl()->height(), Scale(20));
    EXPECT_EQ(painter.ProgressBar()->GetPosition(), RoundEvenInt(chart.PercentReal() * 10000));
    EXPECT_FALSE(painter.CurveDrawn());
    SaveWidgetPng(chart, "progress-chart-bar-fallback");
    chart.resize(500, 400);  // room again: the bar goes
    chart.grab();
    EXPECT_EQ(painter.ProgressBar(), nullptr);
    EXPECT_TRUE(painter.CurveDrawn());
}

TEST(ProgressPainter, AutoHeightPutsTheStatisticsBelowAFixedChartArea) {
    GuiApp();
    ManualClock clock;
    Tvx_ProgressChart chart(nullptr, clock);
    chart.SetAutoHeight(true);
    Tvx_ProgressPainterDefault& painter = PainterOf(chart);
    FeedRun(chart, clock);
    chart.grab();
    chart.grab();
    EXPECT_EQ(painter.ChartRect().height(), Scale(140) - 2 * Scale(4));
    EXPECT_NE(chart.height(), 300);  // the chart took the height of its content
    SaveWidgetPng(chart, "progress-chart-auto-height");
}

TEST(ProgressPainter, ProgressBarStylePassesThroughTheNextValue) {
    GuiApp();
    QWidget parent;
    TVCLProgressChartStyleProgressBar bar(&parent);
    bar.SetMax(100);
    auto* control = static_cast<QProgressBar*>(bar.GetControl());
    std::vector<int> seen;
    QObject::connect(control, &QProgressBar::valueChanged, [&](int v) { seen.push_back(v); });
    bar.SetPosition(40);
    bar.SetPosition(40);
    EXPECT_EQ(seen, (std::vector<int>{41, 40}));
}

TEST(ProgressPainter, LineLayoutRefusesADrawAreaInBottomMode) {
    GuiApp();
    Tvx_ProgressChart chart;
    TViewItems items(chart);
    items.BeginLayout(chart.font(), 0, 0, 300, 300, kDefaultViewOptions);
    items.StartBottomArea();
    try {
        items.AddDrawArea(50);
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "AddDrawArea nicht im Bottom-Bereich möglich");
    }
    EXPECT_EQ(GridLineCount(49, 5), 0);
    EXPECT_EQ(GridLineCount(50, 5), 4);
    EXPECT_EQ(GridLineCount(150, 5), 10);
    EXPECT_EQ(GridLineCount(400, 5), 20);
}

}  // namespace
