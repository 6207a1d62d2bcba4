#pragma once
#include <QFont>
#include <QImage>
#include <QRect>
#include <QWidget>
#include <memory>
#include <vector>

#include "ui/graphics/Color.h"
#include "ui/progress/ProgressChartPainter.h"
#include "ui/progress/ProgressHistory.h"

class QPainter;

namespace vexa::ui {

class Tvx_ProgressChart;

// A control that, in a remote session, draws itself into one off-screen image and copies
// it to the screen in one go; locally it leaves buffering to the window system.
class Tvx_RDPDoubleBufferdControl : public QWidget {
public:
    explicit Tvx_RDPDoubleBufferdControl(QWidget* parent);
    bool UsesOffscreenBuffer() const { return fUseOffscreen; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // Draws the control's content.
    virtual void Paint(QPainter& painter) = 0;

private:
    bool fUseOffscreen = false;
    QImage fOffscreenBuffer;
};

// Lays out the text lines of a chart (top lines, an optional draw area, bottom lines)
// and draws them.
class TViewItems {
public:
    struct TViewItem {
        Tvx_ProgressChartViewOption Kind;
        int Left, Top, Right, Bottom;
        int Gap = 0;
    };

    explicit TViewItems(Tvx_ProgressChart& chart) : fChart(chart) {}

    void BeginLayout(const QFont& font, int left, int top, int right, long long bottom, Tvx_ProgressChartViewOptions options);
    bool AddItem(Tvx_ProgressChartViewOption Kind, const QString& Text = {});
    bool AddItems(std::initializer_list<Tvx_ProgressChartViewOption> Kinds, double SpaceLines);
    void AddSpace(double Lines);
    // Raises "AddDrawArea nicht im Bottom-Bereich möglich" in bottom mode.
    void AddDrawArea(int Height);
    void StartBottomArea() { fBottomMode = true; }
    // The free area: the draw area when one was reserved.
    QRect EndLayout();
    // Draws every placed line with the chart's current texts.
    void DrawItems(QPainter& painter, const QFont& font, const Tvx_ProgressChartItem& item);

    int ContentBottom = 0;
    int MinFreeSpace = 0;
    QRect LayoutRect;
    const std::vector<TViewItem>& Items() const { return fItems; }

private:
    int LineHeightFor(Tvx_ProgressChartViewOption kind) const;
    void DrawLabelValue(QPainter& painter, const TViewItem& line, const QString& label, const QString& value);

    Tvx_ProgressChart& fChart;
    QFont fFont;
    Tvx_ProgressChartViewOptions fOptions;
    std::vector<TViewItem> fItems;
    std::vector<std::size_t> fBottomList;
    bool fBottomMode = false, fHasDrawArea = false;
    int fLineHeight = 0;
    long long fLeft = 0, fTop = 0, fRight = 0, fBottom = 0;  // the free area
    long long fDrawLeft = 0, fDrawTop = 0, fDrawRight = 0, fDrawBottom = 0;
};

// The base painter control: keeps view options, auto height and chart colour, and lays
// out and draws the statistics lines.
class Tvx_ProgressCustomPainter : public Tvx_RDPDoubleBufferdControl, public Ivx_ProgressChartPainter {
public:
    explicit Tvx_ProgressCustomPainter(QWidget* parent);
    ~Tvx_ProgressCustomPainter() override;

    void SetViewOptions(Tvx_ProgressChartViewOptions Value) override;
    void SetProgressChart(Tvx_ProgressChart* Value) override;
    void SetAutoHeight(bool Value) override;
    void ReleaseProgressChart() override;
    void Paint() override { repaint(); }
    void Invalidate() override { update(); }
    void Update() override { repaint(); }
    void LayoutChanged() override { fLayout.reset(); }
    void ChartReset() override {}
    void PositionChanged() override {}

    Tvx_ProgressChartViewOptions ViewOptions() const;
    bool AutoHeight() const { return fAutoHeight; }
    TColor ChartColor() const { return fChartColor; }
    void SetChartColor(TColor value);
    Tvx_ProgressChart* ProgressChart() const { return fChart; }
    bool IsMainPainter() const;
    bool CanAutoHeight() const { return fAutoHeight; }
    bool ApplyAutoHeight(int NewHeight);
    TColor EffectiveChartColor() const;
    TViewItems* Layout() const { return fLayout.get(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void Paint(QPainter& painter) override;

    Tvx_ProgressChartViewOptions fViewOptions = kDefaultViewOptions;
    bool fAutoHeight = false;
    Tvx_ProgressChart* fChart = nullptr;
    std::unique_ptr<TViewItems> fLayout;
    TColor fChartColor = clDefault;
};

// Scaled pixels of the main scaler.
int Scale(int n);

}  // namespace vexa::ui
