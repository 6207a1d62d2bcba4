/*
 * Lays out and draws the text lines of a progress chart, and gives painter controls their common
 * base. TViewItems works in order: BeginLayout sets the area, AddItem, AddSpace and AddDrawArea
 * take room from its top or bottom, EndLayout fixes the lines and returns the drawing area, and
 * DrawItems writes the chart's current figures into them. Tvx_ProgressCustomPainter ties a control
 * to a chart's painter list and settings, and its paint events go through a base that can draw
 * into an image first.
 */
#include "ui/progress/ProgressCustomPainter.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <climits>
#include <cmath>

#include "framework/core/Format.h"
#include "platform/base/Exception.h"
#include "platform/rdp/RemoteDesktop.h"
#include "ui/progress/ProgressChart.h"
#include "ui/progress/ProgressTimeText.h"
#include "ui/scaling/Scaler.h"

namespace vexa::ui {

int Scale(int n) { return MainScaler().ScaleValue(n); }

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

int TextHeight(const QFont& font) { return QFontMetrics(font).boundingRect("09GgjJ").height(); }

QFont BoldFont(QFont f) {
    f.setBold(true);
    return f;
}

QFont ProgressFont(QFont f) {
    // QFont reports -1 for the unit it was not set in, so the one in use is scaled: 13 pixels
    // become 15.6, rounded to 16.
    if (f.pixelSize() > 0) f.setPixelSize(RoundEvenInt(f.pixelSize() * 1.2));
    else f.setPointSizeF(std::nearbyint(f.pointSizeF() * 1.2));
    return f;
}

// Right and bottom are exclusive here but inclusive in QRect, hence the -1: edges 0 and 100 give a
// width of 100. Clamping to half the int range keeps right minus left within an int, even for a
// very large layout bottom.
QRect FromEdges(long long l, long long t, long long r, long long b) {
    const auto c = [](long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN / 2, INT_MAX / 2)); };
    return QRect(QPoint(c(l), c(t)), QPoint(c(r) - 1, c(b) - 1));
}

}  // namespace

// ---- off-screen painting

Tvx_RDPDoubleBufferdControl::Tvx_RDPDoubleBufferdControl(QWidget* parent)
    : QWidget(parent), fUseOffscreen(platform::rdp::isRemoteSession()) {}

void Tvx_RDPDoubleBufferdControl::paintEvent(QPaintEvent*) {
    if (!fUseOffscreen) {
        QPainter painter(this);
        Paint(painter);
        return;
    }
    const QSize size = this->size();
    // Kept between paints and replaced only when the size changes. The pixels of a new image are
    // uninitialised, so Paint has to cover the whole area.
    if (fOffscreenBuffer.size() != size) fOffscreenBuffer = QImage(size, QImage::Format_ARGB32_Premultiplied);
    if (fOffscreenBuffer.isNull()) return;
    {
        QPainter buffer(&fOffscreenBuffer);
        // A painter on an image does not pick up the widget's font by itself.
        buffer.setFont(font());
        Paint(buffer);
    }
    QPainter painter(this);
    painter.drawImage(0, 0, fOffscreenBuffer);
}

// ---- line layout

void TViewItems::BeginLayout(const QFont& font, int left, int top, int right, long long bottom,
                             Tvx_ProgressChartViewOptions options) {
    fFont = font;
    fOptions = options;
    fItems.clear();
    fBottomList.clear();
    fLeft = left;
    fTop = top;
    fRight = right;
    fBottom = bottom;
    ContentBottom = top;
    fBottomMode = false;
    fHasDrawArea = false;
    fLineHeight = RoundEvenInt(TextHeight(font) * fChart.LineHeightPercent());
}

// Caption and progress lines use the plain height of their own fonts; LineHeightPercent stretches
// just the others.
int TViewItems::LineHeightFor(Tvx_ProgressChartViewOption kind) const {
    if (kind == vCaption) return TextHeight(BoldFont(fFont));
    if (kind == vProgress) return TextHeight(ProgressFont(fFont));
    return fLineHeight;
}

// Reserves room for one line, or refuses when its option is off, the description is blank, or no
// more than MinFreeSpace pixels would remain. That check assumes the height of a single line;
// wrapped text may then take more.
bool TViewItems::AddItem(Tvx_ProgressChartViewOption Kind, const QString& Text) {
    if (!fOptions.Contains(Kind)) return false;
    if (Kind == vDescription && QString::fromStdString(fChart.Description()).trimmed().isEmpty()) return false;
    int h = LineHeightFor(Kind);
    if (fBottom - fTop <= MinFreeSpace + h) return false;
    TViewItem line{Kind, static_cast<int>(fLeft), 0, static_cast<int>(fRight), 0, 0};
    if (!Text.isEmpty()) {
        const QRect measured = QFontMetrics(fFont).boundingRect(QRect(0, 0, static_cast<int>(fRight - fLeft), h + 1000),
                                                                Qt::TextWordWrap, Text);
        if (measured.height() > h) h = measured.height();
    }
    if (fBottomMode) {
        // Bottom lines stack upwards from the edge; EndLayout puts them into reading order.
        line.Top = static_cast<int>(fBottom - h);
        line.Bottom = static_cast<int>(fBottom);
        fBottom -= h;
    } else {
        line.Top = static_cast<int>(fTop);
        line.Bottom = static_cast<int>(fTop + h);
        fTop += h;
    }
    fItems.push_back(line);
    if (fBottomMode) fBottomList.push_back(fItems.size() - 1);
    return true;
}

bool TViewItems::AddItems(std::initializer_list<Tvx_ProgressChartViewOption> Kinds, double SpaceLines) {
    bool any = false;
    // AddItem stands first so that the || does not skip the remaining kinds after one success.
    for (auto k : Kinds) any = AddItem(k) || any;
    if (any && SpaceLines > 0.00001) AddSpace(SpaceLines);
    return any;
}

void TViewItems::AddSpace(double Lines) {
    const int g = RoundEvenInt(fLineHeight * Lines);
    // The gap is stored with the line because EndLayout needs it when it restacks the bottom
    // lines.
    if (!fItems.empty()) fItems.back().Gap += g;
    if (fBottomMode) fBottom -= g;
    else fTop += g;
}

void TViewItems::AddDrawArea(int Height) {
    if (fBottomMode) throw vexa::Exception("AddDrawArea nicht im Bottom-Bereich möglich");
    if (fHasDrawArea) return;
    fDrawLeft = fLeft;
    fDrawTop = fTop;
    fDrawRight = fRight;
    fDrawBottom = fTop + Height;
    fTop += Height;
    fHasDrawArea = true;
}

QRect TViewItems::EndLayout() {
    // Bottom lines were stacked upwards, so the first one added lies lowest; this turns the block
    // over within the same space. With bottom 100, A (10 high, gap 5) and B (10 high) lie at
    // 90-100 and 75-85, and end at 75-85 and 90-100.
    if (!fBottomList.empty()) {
        int y = INT_MAX;
        for (std::size_t i : fBottomList) y = std::min(y, fItems[i].Top);
        for (std::size_t i : fBottomList) {
            TViewItem& line = fItems[i];
            const int h = line.Bottom - line.Top;
            line.Top = y;
            line.Bottom = y + h;
            y = line.Bottom + line.Gap;
        }
        fBottomList.clear();
    }
    if (!fItems.empty()) ContentBottom = fItems.back().Bottom;
    // A reserved area is returned in place of the free space left between the lines, and
    // ContentBottom covers it even without text below.
    if (fHasDrawArea) {
        fLeft = fDrawLeft;
        fTop = fDrawTop;
        fRight = fDrawRight;
        fBottom = fDrawBottom;
        ContentBottom = std::max<long long>(ContentBottom, fDrawBottom);
    }
    fBottomMode = false;
    return FromEdges(fLeft, fTop, fRight, fBottom);
}

// Values line up at Scale(250) from the left unless the label is longer or the value needs more
// room. At scale 1 with edges 0 and 400, a value 200 wide starts at 200 rather than 250, leaving
// 195 for the label. Text too long for its part is elided, and a label with room for 10 or less is
// left out.
void TViewItems::DrawLabelValue(QPainter& painter, const TViewItem& line, const QString& label, const QString& value) {
    const QFontMetrics fm(painter.font());
    const int valueWidth = fm.horizontalAdvance(value);
    int x = line.Left + std::max(fm.horizontalAdvance(label + "_"), Scale(250));
    if (line.Right - valueWidth < x) x = line.Right - valueWidth;
    x = std::max(x, line.Left);
    const int height = line.Bottom - line.Top;
    painter.drawText(QRect(x, line.Top, line.Right - x, height), Qt::AlignLeft | Qt::TextSingleLine,
                     fm.elidedText(value, Qt::ElideRight, line.Right - x));
    const int labelRight = x - Scale(5);
    if (labelRight - line.Left > Scale(10))
        painter.drawText(QRect(line.Left, line.Top, labelRight - line.Left, height), Qt::AlignLeft | Qt::TextSingleLine,
                         fm.elidedText(label, Qt::ElideRight, labelRight - line.Left));
}

void TViewItems::DrawItems(QPainter& painter, const QFont& font, const Tvx_ProgressChartItem& item) {
    if (fItems.empty()) return;
    Tvx_ProgressChart& c = fChart;
    const double now = c.Clock().Now();
    const std::string unit = c.UnitScales().ViewUnit();
    const auto steps = [&](double v) { return Q(Format("%.0n", {std::max(0.0, v / static_cast<double>(c.Divisor()))})); };
    for (const TViewItem& line : fItems) {
        // Before the first position the figures would mean nothing, so only caption and
        // description appear.
        if (!c.PositionSet() && line.Kind != vCaption && line.Kind != vDescription) continue;
        painter.setFont(font);
        const QRect r(QPoint(line.Left, line.Top), QPoint(line.Right - 1, line.Bottom - 1));
        switch (line.Kind) {
            case vCaption:
                painter.setFont(BoldFont(font));
                painter.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, c.Caption());
                break;
            case vDescription: {
                const QString text = QFontMetrics(font).elidedText(Q(c.Description()), Qt::ElideRight, r.width() * 2);
                painter.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
                break;
            }
            case vProgress:
                if (item.Progress() > 0) {
                    painter.setFont(ProgressFont(font));
                    painter.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                                     Q(Format("%.*n%% abgeschlossen", {static_cast<int>(c.PercentDecimals(3)), c.PercentReal() * 100})));
                }
                break;
            case vSpeed:
                DrawLabelValue(painter, line, "Geschwindigkeit",
                               Q(c.UnitScales().ViewSpeedOverall().FormatValue(item.Speed, c.ChartFormatSettings())));
                break;
            case vSpeedCurrent:
                DrawLabelValue(painter, line, "Geschwindigkeit momentan",
                               Q(c.UnitScales().ViewSpeedCurrent().FormatValue(item.SpeedCurrent, c.ChartFormatSettings())));
                break;
            case vEstimatedDuration: {
                const double d = c.EstimatedDuration();
                std::string text = d >= 1 ? Format("%d Tage ", {static_cast<std::int64_t>(std::floor(d))}) : "";
                DrawLabelValue(painter, line, "Gesamtdauer geschätzt", Q(text + FormatTimeOfDay(d, true)));
                break;
            }
            case vEstimatedEnd: {
                const double end = c.EstimatedEnd();
                // 1/720 of a day is two minutes: seconds appear when no more than that is left and
                // at least half is done.
                const bool seconds = c.PercentReal() >= 0.5 && c.EstimatedLeftTime() <= 1.0 / 720;
                std::string text;
                if (DateOf(end) == DateOf(now) + 1) text = "Morgen ";
                else if (DateOf(end) != DateOf(now)) text = FormatDate(end) + " ";
                DrawLabelValue(painter, line, "Geschätzte Fertigstellung", Q(text + FormatTimeOfDay(end, seconds)));
                break;
            }
            case vEstimatedLeftTime:
                DrawLabelValue(painter, line, "Restdauer", Q(c.EstimatedLeftTimeText()));
                break;
            case vElapsedTime: {
                // Whole elapsed days: a run from 23:00 to 01:00 lasted two hours, not a day.
                const double elapsed = std::max(0.0, now - c.StartTime());
                const auto days = static_cast<std::int64_t>(std::floor(elapsed));
                std::string text = days > 0 ? Format("%d Tage ", {days}) : "";
                DrawLabelValue(painter, line, "Verstrichene Zeit", Q(text + FormatTimeOfDay(elapsed, true)));
                break;
            }
            case vStepsLeft:
                DrawLabelValue(painter, line, Q(Format("Verbleibende %s", {unit})),
                               steps(static_cast<double>(c.Max() - c.Position())));
                break;
            case vStepCompleted:
                // Both ends of the range count: with 1..100 at position 40, 40 are completed, 60
                // left and 100 in total, before the divisor.
                DrawLabelValue(painter, line, Q(Format("%s abgeschlossen", {unit})),
                               steps(static_cast<double>(c.Position() - c.Min() + 1)));
                break;
            case vStepAll:
                DrawLabelValue(painter, line, Q(Format("%s gesamt", {unit})),
                               steps(static_cast<double>(c.Max() - c.Min() + 1)));
                break;
            case vUserDefined0:
            case vUserDefined1:
            case vUserDefined2: {
                // The three options must have consecutive values, as their distance from the first
                // is the item index.
                TUserDefinedItem& ud = c.UserDefined().Item(line.Kind - vUserDefined0);
                DrawLabelValue(painter, line, Q(ud.Header()), Q(ud.Value()));
                break;
            }
            default:
                break;
        }
    }
    painter.setFont(font);
}

// ---- base painter

Tvx_ProgressCustomPainter::Tvx_ProgressCustomPainter(QWidget* parent) : Tvx_RDPDoubleBufferdControl(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// The pointer is null once the chart has released this painter, so a chart being destroyed is left
// alone.
Tvx_ProgressCustomPainter::~Tvx_ProgressCustomPainter() {
    if (fChart) fChart->Painters().Remove(this);
}

Tvx_ProgressChartViewOptions Tvx_ProgressCustomPainter::ViewOptions() const {
    return IsMainPainter() ? fChart->ViewOptions() : fViewOptions;
}

void Tvx_ProgressCustomPainter::SetViewOptions(Tvx_ProgressChartViewOptions Value) {
    if (Value == fViewOptions) return;
    // Stored before the chart is told, since the chart calls back with the same value and has to
    // find it in place.
    fViewOptions = Value;
    LayoutChanged();
    update();
    if (IsMainPainter()) fChart->SetViewOptions(Value);
}

void Tvx_ProgressCustomPainter::SetProgressChart(Tvx_ProgressChart* Value) {
    if (Value == fChart) return;
    // Leaving the old list first keeps the painter in one list at a time.
    if (fChart) fChart->Painters().Remove(this);
    fChart = Value;
    if (fChart) fChart->Painters().Add(this);
    update();
}

void Tvx_ProgressCustomPainter::SetAutoHeight(bool Value) {
    if (Value == fAutoHeight) return;
    fAutoHeight = Value;
    LayoutChanged();
    update();
}

void Tvx_ProgressCustomPainter::ReleaseProgressChart() {
    fChart = nullptr;
    update();
}

void Tvx_ProgressCustomPainter::SetChartColor(TColor value) {
    if (value == clNone) value = clDefault;
    if (value == fChartColor) return;
    fChartColor = value;
    update();
}

bool Tvx_ProgressCustomPainter::IsMainPainter() const { return fChart && fChart->MainPainter() == this; }

// For the main painter the chart itself is resized, and its resize event refits this control. True
// means that a new height was requested, even if it was refused; false means that the height
// already fits or auto height does not apply.
bool Tvx_ProgressCustomPainter::ApplyAutoHeight(int NewHeight) {
    if (!CanAutoHeight()) return false;
    QWidget* target = IsMainPainter() ? static_cast<QWidget*>(fChart) : this;
    if (target->height() == NewHeight) return false;
    target->resize(target->width(), NewHeight);
    update();
    if (target->height() != NewHeight) {
        // The size was refused (constraints): stop trying.
        fAutoHeight = false;
        if (IsMainPainter()) fChart->SetAutoHeight(false);
    }
    return true;
}

TColor Tvx_ProgressCustomPainter::EffectiveChartColor() const {
    return fChart ? fChart->ResolveChartColor(fChartColor) : Tvx_ProgressChart::DefaultChartColor;
}

void Tvx_ProgressCustomPainter::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayoutChanged();
}

// Draws nothing; a derived painter overrides it and has to fill the whole area, since
// WA_OpaquePaintEvent stops Qt from clearing it.
void Tvx_ProgressCustomPainter::Paint(QPainter&) {}

}  // namespace vexa::ui
