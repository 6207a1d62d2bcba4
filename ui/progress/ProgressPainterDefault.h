#pragma once
#include <memory>

#include "ui/progress/ProgressCustomPainter.h"

namespace vexa::ui {

// The painter charts use by default: text lines, a chart area with the progress fill and
// the speed history as an area curve, grid, frame and the current-speed line; below
// 64 scaled pixels of chart area a progress bar instead.
class Tvx_ProgressPainterDefault : public Tvx_ProgressCustomPainter {
public:
    explicit Tvx_ProgressPainterDefault(QWidget* parent);
    ~Tvx_ProgressPainterDefault() override;

    static const Tvx_ProgressChartPainterClass& Class();

    void LayoutChanged() override;
    void ChartReset() override;
    void PositionChanged() override;

    virtual int DrawAreaHeight() const { return 140; }
    virtual bool UsesBottomArea() const { return true; }
    // The progress bar while the chart area is too small; nullptr otherwise.
    Ivx_ProgressChartStyleProcessBar* ProgressBar() const { return fProgressBar.get(); }
    // The chart rectangle of the last paint (empty before).
    QRect ChartRect() const { return fChartRect; }
    bool CurveDrawn() const { return fCurveDrawn; }

protected:
    void Paint(QPainter& painter) override;

private:
    void DoPaint(QPainter& painter);
    Ivx_ProgressChartStyleProcessBar& ProgressBarStyle();
    void UpdateBarBounds();
    void DrawBorder(QPainter& painter, const QRect& r, TColor c);
    void DrawGrid(QPainter& painter, const QRect& r, TColor c, TColor bg);
    void DrawCurrentLine(QPainter& painter, const QRect& r, TColor c);

    std::shared_ptr<Ivx_ProgressChartStyleProcessBar> fProgressBar;
    QRect fChartRect;
    bool fCurveDrawn = false;
};

// Lines of the grid for an extent.
int GridLineCount(int Extent, int Step);

}  // namespace vexa::ui
