/*
 * Draws a progress chart: background, speed curve with its filled area, grid, border and text
 * lines, or a progress bar when the height left for the curve is too small. Paint guards DoPaint,
 * which builds the text layout when fLayout is empty and otherwise reuses its rectangle.
 * LayoutChanged drops that layout, while ChartReset and PositionChanged only touch the bar and do
 * nothing without one. ProgressBarStyle makes the bar on demand, and DoPaint releases it once the
 * curve fits again.
 */
#include "ui/progress/ProgressPainterDefault.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <climits>
#include <cmath>

#include "ui/graphics/ColorMath.h"
#include "ui/progress/ProgressBarStyle.h"
#include "ui/progress/ProgressChart.h"
#include "ui/scaling/Scaler.h"

namespace vexa::ui {

namespace {

QColor WithAlpha(int alpha, TColor color) {
    QColor c = ToQColor(ColorToRGB(color));
    c.setAlpha(std::clamp(alpha, 0, 255));
    return c;
}

// Takes exclusive right and bottom edges, while QRect's corner points are inclusive: Edges(0, 0,
// 10, 10) is 10 wide and ends at pixel 9.
QRect Edges(int l, int t, int r, int b) { return QRect(QPoint(l, t), QPoint(r - 1, b - 1)); }

}  // namespace

// Returns the number of fields, not of lines: DrawGrid draws the n − 1 lines between them. With
// Step 5, an extent of 49 gives 0 and one of 50 gives 4.
int GridLineCount(int Extent, int Step) {
    if (Extent < 10 * Step) return 0;
    if (Extent < 30 * Step) return 4;
    if (Extent < 80 * Step) return 10;
    return 20;
}

const Tvx_ProgressChartPainterClass& Tvx_ProgressPainterDefault::Class() {
    static const Tvx_ProgressChartPainterClass cls{
        "Tvx_ProgressPainterDefault", [](Tvx_ProgressChart* owner) -> QWidget* { return new Tvx_ProgressPainterDefault(owner); }};
    return cls;
}

Tvx_ProgressPainterDefault::Tvx_ProgressPainterDefault(QWidget* parent) : Tvx_ProgressCustomPainter(parent) {
    setObjectName(QString::fromStdString(Class().ClassName));
}

Tvx_ProgressPainterDefault::~Tvx_ProgressPainterDefault() { fProgressBar.reset(); }

void Tvx_ProgressPainterDefault::LayoutChanged() {
    fLayout.reset();
    UpdateBarBounds();
}

void Tvx_ProgressPainterDefault::ChartReset() {
    if (!fProgressBar) return;
    fProgressBar->SetMin(0);
    // With this range one unit is a hundredth of a percent, so a PercentReal of 0.25 becomes
    // position 2500.
    fProgressBar->SetMax(10000);
    if (fChart) fProgressBar->SetPosition(RoundEvenInt(fChart->PercentReal() * fProgressBar->GetMax()));
}

void Tvx_ProgressPainterDefault::PositionChanged() {
    if (!fProgressBar || !fChart) return;
    const int target = RoundEvenInt(fChart->PercentReal() * fProgressBar->GetMax());
    if (fProgressBar->GetPosition() != target) {
        // Going to the maximum first means the target is reached from above, so a bar that
        // animates only its growth shows the new value at once.
        fProgressBar->SetPosition(fProgressBar->GetMax());
        fProgressBar->SetPosition(target);
    }
}

Ivx_ProgressChartStyleProcessBar& Tvx_ProgressPainterDefault::ProgressBarStyle() {
    if (!fProgressBar) {
        // A factory that throws and one that returns null both lead to the platform bar, so a bar
        // exists after this block.
        auto& factory = Tvx_ProgressChart::StyleProcessBarFactory();
        if (factory) {
            try {
                fProgressBar = factory(this);
            } catch (...) {
                fProgressBar.reset();  // fall back to the platform bar
            }
        }
        if (!fProgressBar) fProgressBar = std::make_shared<TVCLProgressChartStyleProgressBar>(this);
    }
    QWidget* control = fProgressBar->GetControl();
    // Height, range and position are set on every call, not just for a new bar. UpdateBarBounds
    // then takes the width from the painter and keeps this height.
    control->resize(control->width(), Scale(20));
    UpdateBarBounds();
    fProgressBar->SetMin(0);
    fProgressBar->SetMax(10000);
    fProgressBar->SetPosition(fProgressBar->GetMax());
    fProgressBar->SetPosition(RoundEvenInt((fChart ? fChart->PercentReal() : 0) * fProgressBar->GetMax()));
    return *fProgressBar;
}

void Tvx_ProgressPainterDefault::UpdateBarBounds() {
    if (!fProgressBar) return;
    QWidget* control = fProgressBar->GetControl();
    control->setGeometry(0, control->y(), width(), control->height());
}

void Tvx_ProgressPainterDefault::Paint(QPainter& painter) {
    // Cleared before the early exits, so the flag is true only if this very paint got as far as
    // the curve and its label.
    fCurveDrawn = false;
    if (!fChart || fChart->Destroying()) return;
    try {
        DoPaint(painter);
    } catch (...) {
        // A failed paint leaves the picture as it is; the next paint tries again.
    }
}

void Tvx_ProgressPainterDefault::DoPaint(QPainter& painter) {
    Tvx_ProgressChart& chart = *fChart;
    const QFont font = this->font();
    painter.setFont(font);
    int l = 0, t = 0, r = width(), b = height();
    const TColor bgSetting = chart.ChartBackgroundColor();
    const TColor ownColor = FromQColor(palette().color(QPalette::Window));
    // The colour that opaque blends are mixed with. With clNone nothing is filled, so the widget's
    // own window colour stands in for the background.
    const TColor bg = bgSetting == clDefault ? clWhite : bgSetting == clNone ? ownColor : bgSetting;
    const bool smooth = chart.DrawMode() != TDrawMode::cdmGDI;
    painter.setRenderHint(QPainter::Antialiasing, smooth);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);

    if (bgSetting != clNone) painter.fillRect(rect(), ToQColor(ownColor));

    if (!fLayout) {
        fLayout = std::make_unique<TViewItems>(chart);
        TViewItems& layout = *fLayout;
        layout.MinFreeSpace = Scale(28);
        // With auto height the present height must not limit the layout, since the height is what
        // is being worked out: ContentBottom goes to ApplyAutoHeight below.
        const long long bottom = CanAutoHeight() ? INT_MAX / 4 : b;
        layout.BeginLayout(font, l, t, r, bottom, ViewOptions());
        QRect area;
        try {
            layout.AddItems({vCaption, vDescription}, 0.25);
            layout.AddItems({vProgress}, 0.25);
            // The two calls exclude each other, as AddDrawArea raises an error in bottom mode.
            // Auto height has no real bottom edge to place lines against, so it reserves a draw
            // area of fixed height instead.
            if (!UsesBottomArea() || CanAutoHeight()) layout.AddDrawArea(Scale(DrawAreaHeight()));
            else layout.StartBottomArea();
            layout.AddItems({vSpeed, vSpeedCurrent}, 0.5);
            layout.AddItems({vEstimatedDuration, vElapsedTime, vEstimatedEnd}, 0.5);
            layout.AddItems({vStepAll, vStepCompleted, vStepsLeft}, 0.5);
            layout.AddItems({vEstimatedLeftTime}, 0.5);
            layout.AddItems({vUserDefined0, vUserDefined1, vUserDefined2}, 0.5);
        } catch (...) {
            layout.EndLayout();
            throw;
        }
        area = layout.EndLayout();
        l = area.left();
        t = area.top();
        r = area.left() + area.width();
        b = std::max(area.top() + area.height(), t + Scale(24));
        t += Scale(4);
        b -= Scale(4);
        layout.LayoutRect = Edges(l, t, r, b);
        // When the new height is applied, this paint ends before any chart or text is drawn.
        if (CanAutoHeight() && ApplyAutoHeight(layout.ContentBottom)) return;
    } else {
        // LayoutRect was stored after the margins were taken off, so they are not subtracted again
        // here.
        const QRect& lr = fLayout->LayoutRect;
        l = lr.left();
        t = lr.top();
        r = lr.left() + lr.width();
        b = std::max(lr.top() + lr.height(), t + Scale(24));
    }

    // At a scale of 1, a free area 72 high loses 4 at each end and just reaches 64, so the curve
    // shows; at 71 the bar takes its place.
    const bool chartShows = b - t >= Scale(64);
    const QRect R = Edges(l, t, r, b);
    fChartRect = R;
    if (bgSetting != clNone && chartShows) painter.fillRect(R, ToQColor(bgSetting == clDefault ? clWindow : bgSetting));

    const Tvx_ProgressChartArray& history = chart.History();
    const Tvx_ProgressChartItem& current = history.Current();
    const int progressRight = l + static_cast<int>(std::trunc((r - l) * current.Progress()));
    const TColor C = EffectiveChartColor();

    if (chartShows) {
        // Releasing the bar here also makes showGridAndFrame true further down.
        fProgressBar.reset();
        if (bgSetting != clNone && progressRight > l) {
            const QRect P = Edges(l, t, progressRight, b);
            if (chart.DrawMode() == TDrawMode::cdmGDIGradient) {
                QLinearGradient g(P.topLeft(), P.topRight());
                g.setColorAt(0, WithAlpha(20, C));
                g.setColorAt(1, WithAlpha(60, C));
                painter.fillRect(P, g);
            } else if (chart.DrawMode() == TDrawMode::cdmGDIPlus) {
                painter.fillRect(P, WithAlpha(38, C));
            } else {
                painter.fillRect(P, ToQColor(BlendColors(C, bg, 0.15)));
            }
        }
    } else {
        Ivx_ProgressChartStyleProcessBar& bar = ProgressBarStyle();
        QWidget* control = bar.GetControl();
        // UpdateBarBounds leaves y alone, so the bar is moved to the free area here. Rendering it
        // through the painter puts it into the same picture as the text lines.
        if (control->y() != t) control->move(control->x(), t);
        control->render(&painter, QPoint(l, t), QRegion(), QWidget::DrawChildren);
    }

    double maxV = current.RelativeSpeed();
    for (const auto& item : history.Items()) maxV = std::max(maxV, item.RelativeSpeed());
    // Keeps the upper limit above minV while there is no speed yet. The factor below leaves
    // headroom: a relative speed of 1 against 1.2 reaches 100 of 120 pixels.
    if (maxV == 0) maxV = 1;
    maxV *= 1.2;
    const double minV = 0;

    const bool showGridAndFrame = !fProgressBar;
    if (chartShows && history.MaxSpeed() > 0) {
        // The curve shows from the chart's minimum height on, as the chart itself does.
        QPolygon points;
        for (const auto& item : history.Items()) points << item.GetPoint(R, minV, maxV);
        const QPoint cur = current.GetPoint(R, minV, maxV);
        // The current point ends the curve, and the two bottom corners close the area under it. So
        // points has at least three entries, even with an empty history.
        points << cur << QPoint(cur.x(), b - 1) << QPoint(l, b - 1);
        points[0].setX(l);
        const int historyCount = static_cast<int>(history.Items().size());
        // A first sample without speed would make the curve climb from the bottom edge, so it
        // takes its neighbour's height. points[1] exists because the current point follows the
        // history.
        if (historyCount >= 1 && points[0].y() == b) points[0].setY(points[1].y());
        if (chart.Mode() == TModes::cmCurrent && chart.SmoothingLevel() > 0 && historyCount > 2 &&
            chart.Max() - chart.Min() > 5) {
            // Each pass weights a point double against its neighbours: heights 10, 50, 10 turn the
            // middle into (100 + 10 + 10) / 4 = 30. It works in place, so the left neighbour is
            // already smoothed. The first and the current point keep their heights, which lets the
            // current-value line still meet the curve's end.
            for (int pass = 0; pass < chart.SmoothingLevel(); ++pass)
                for (int i = 1; i < historyCount; ++i)
                    points[i].setY(RoundEvenInt((2.0 * points[i].y() + points[i - 1].y() + points[i + 1].y()) / 4));
        }
        // Leaves out the two closing corners, so the line is not drawn along the sides and bottom
        // of the area.
        const QPolygon curve = points.mid(0, historyCount + 1);
        painter.setPen(Qt::NoPen);
        if (smooth) {
            if (chart.DrawMode() == TDrawMode::cdmGDIGradient) {
                QLinearGradient g(R.topLeft(), R.bottomLeft());
                g.setColorAt(0, WithAlpha(125, C));
                g.setColorAt(1, WithAlpha(0, C));
                painter.setBrush(g);
            } else {
                painter.setBrush(WithAlpha(75, C));
            }
        } else {
            painter.setBrush(ToQColor(BlendColors(C, bg, 0.33)));
        }
        painter.drawPolygon(points);
        painter.setBrush(Qt::NoBrush);
        // Border and grid come after the filled area, which would otherwise tint them, and before
        // the curve, which stays on top.
        if (ViewOptions().Contains(vDrawBorder)) DrawBorder(painter, R, C);
        if (ViewOptions().Contains(vDrawGrid)) DrawGrid(painter, R, C, bg);
        if (smooth && ViewOptions().Contains(cDrawLineShadow)) {
            QPen shadow(WithAlpha(128, clBlack), Scale(3));
            shadow.setJoinStyle(Qt::BevelJoin);
            painter.setPen(shadow);
            painter.drawPolyline(curve.translated(-Scale(1), Scale(1)));
        }
        QPen pen(WithAlpha(255, C), Scale(3));
        pen.setJoinStyle(Qt::BevelJoin);
        painter.save();
        // Keeps the thick line off the border. The clip has to be undone by restore, or the text
        // lines outside R would be cut away later.
        painter.setClipRect(R.adjusted(chart.LineWidth(), chart.LineWidth(), -chart.LineWidth(), -chart.LineWidth()));
        painter.setPen(pen);
        painter.drawPolyline(curve);
        painter.restore();
        // The current-value line, once.
        DrawCurrentLine(painter, R, C);
        const double value = chart.Mode() == TModes::cmAverage ? current.Speed : current.SpeedCurrent;
        const QString text = QString::fromStdString(
            chart.UnitScales().ViewSpeedInChart().FormatValue(value, chart.ChartFormatSettings()));
        const QFontMetrics fm(font);
        painter.setPen(palette().color(QPalette::WindowText));
        // Right-aligned to the chart edge, with the baseline raised by the descent so that the
        // text sits on the current-value line.
        painter.drawText(QPoint(r - fm.horizontalAdvance(text), cur.y() - fm.descent()), text);
        fCurveDrawn = true;
    } else if (showGridAndFrame) {
        if (ViewOptions().Contains(vDrawBorder)) DrawBorder(painter, R, C);
        if (ViewOptions().Contains(vDrawGrid)) DrawGrid(painter, R, C, bg);
    }

    painter.setPen(palette().color(QPalette::WindowText));
    fLayout->DrawItems(painter, font, current);
}

void Tvx_ProgressPainterDefault::DrawBorder(QPainter& painter, const QRect& r, TColor c) {
    const int lw = fChart->LineWidth();
    // A pen is centred on its path, so the box moves in by half the line width: a width of 4 at a
    // scale of 1 gives 2 and stays inside r.
    const int inset = Scale(lw) / 2;
    const QRect box = r.adjusted(inset, inset, -inset, -inset);
    const bool smooth = fChart->DrawMode() != TDrawMode::cdmGDI;
    QPen pen(smooth ? WithAlpha(160, GreyOutColor(c, 0.5)) : ToQColor(BlendColors(c, clSilver, 0.5)), smooth ? Scale(lw) : lw);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box);
}

void Tvx_ProgressPainterDefault::DrawGrid(QPainter& painter, const QRect& r, TColor c, TColor bg) {
    const bool smooth = fChart->DrawMode() != TDrawMode::cdmGDI;
    painter.setPen(QPen(smooth ? WithAlpha(32, c) : ToQColor(BlendColors(bg, c, 0.9)), smooth ? Scale(1) : 1));
    const int w = r.width(), h = r.height();
    if (h <= Scale(50)) return;
    int n = GridLineCount(w, Scale(5));
    for (int i = 1; i < n; ++i) {
        const int x = r.left() + MulDiv(w, i, n);
        painter.drawLine(x, r.top() + 1, x, r.top() + h - 1);
    }
    n = GridLineCount(h, Scale(2));
    for (int j = 1; j < n; ++j) {
        const int y = r.top() + MulDiv(h, j, n);
        painter.drawLine(r.left() + 1, y, r.left() + w - 1, y);
    }
}

void Tvx_ProgressPainterDefault::DrawCurrentLine(QPainter& painter, const QRect& r, TColor c) {
    double maxV = fChart->History().Current().RelativeSpeed();
    for (const auto& item : fChart->History().Items()) maxV = std::max(maxV, item.RelativeSpeed());
    if (maxV == 0) maxV = 1;
    // The maximum and the factor 1.2 must match those in DoPaint, or this line would miss the end
    // of the curve.
    const QPoint cur = fChart->History().Current().GetPoint(r, 0, maxV * 1.2);
    const int lw = fChart->LineWidth();
    painter.save();
    painter.setClipRect(r.adjusted(lw, lw, -lw, -lw));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(ToQColor(BlendColors(c, 0x606060, 0.75)), 1));
    painter.drawLine(r.left() + 1, cur.y(), r.left() + r.width() - 1, cur.y());
    painter.restore();
}

}  // namespace vexa::ui
