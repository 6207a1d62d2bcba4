/*
 * Measures, colours and paints the bands, building on what AlignPanel supplies. Painting runs from
 * paintEvent to the virtual PaintBand, which framed bands extend. DoReAutoSize and ForEachBand
 * both walk child objects, the first to fit sizes, the second to apply a caller's function.
 */
#include "ui/band/Band.h"

#include <QEvent>
#include <QPainter>

#include "ui/graphics/ColorMath.h"

namespace vexa::ui {

Tvx_CustomBand::Tvx_CustomBand(QWidget* parent) : AlignPanel(parent) {
    fUseMargins = false;
    fUseDefaultColorHandling = false;
    AfterCreateBand();
    fParentColor = true;
    // Qt then leaves the background unerased, so PaintBand has to fill the whole rectangle;
    // SetParentBackground(true) stops that fill and therefore clears this attribute too.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

Tvx_CustomBand::~Tvx_CustomBand() { BeforeDestroyBand(); }

TColor Tvx_CustomBand::ParentOrWhite() const {
    return parentWidget() ? AlignPanel::ColorOf(parentWidget()) : clWhite;
}

TColor Tvx_CustomBand::Color() const {
    if (fUseDefaultColorHandling) return (fParentColor && parentWidget()) ? ParentOrWhite() : fColor;
    return ParentOrWhite();
}

void Tvx_CustomBand::SetColor(TColor value) {
    // The parent's colour is stored as a snapshot; Color() asks the parent anew until default
    // handling is switched on.
    fColor = fUseDefaultColorHandling ? value : ParentOrWhite();
    if (fUseDefaultColorHandling) fParentColor = false;
    update();
}

void Tvx_CustomBand::SetParentColor(bool value) {
    fParentColor = value;
    update();
}

void Tvx_CustomBand::SetParentBackground(bool value) {
    if (fParentBackground == value) return;
    fParentBackground = value;
    setAttribute(Qt::WA_OpaquePaintEvent, !value);
    update();
}

QSize Tvx_CustomBand::sizeHint() const { return AutoSize() ? ContentSize() : AlignPanel::sizeHint(); }

QSize Tvx_CustomBand::minimumSizeHint() const {
    if (!AutoSize()) return AlignPanel::minimumSizeHint();
    // Docked to an edge the band keeps its fitted height (or width) and lets the layout
    // choose the other.
    const QSize need = ContentSize();
    switch (Align()) {
        case TAlign::alTop:
        // Content of 200 x 30 gives a minimum of 0 x 30 here.
        case TAlign::alBottom: return QSize(0, need.height());
        case TAlign::alLeft:
        case TAlign::alRight: return QSize(need.width(), 0);
        default: return need;
    }
}

bool Tvx_CustomBand::event(QEvent* event) {
    const bool result = AlignPanel::event(event);
    // The content changed: a layout that holds the band asks for its size again.
    if (event->type() == QEvent::LayoutRequest && AutoSize()) updateGeometry();
    return result;
}

void Tvx_CustomBand::SetUseMargins(bool value) {
    fUseMargins = value;
    Realign();
}

QRect Tvx_CustomBand::AdjustClientRect(QRect rect) const {
    rect = AlignPanel::AdjustClientRect(rect);
    if (fUseMargins) rect = rect.marginsRemoved(Margins());
    return rect;
}

// The early return comes before DisableAlign, so that call stays paired with EnableAlign. Inner
// bands finish within the loop; this band's settings come back when restore goes out of scope, so
// it fits itself to children already fitted.
void Tvx_CustomBand::DoReAutoSize(bool ARecursive, int ALevel) {
    if (!ARecursive && !AutoSize()) return;
    if (ALevel == 0) DisableAlign();
    const TAlign align = Align();
    const bool autoSize = AutoSize();
    // Restored in this order whatever happens: AutoSize (fits the band again), Align
    // (places it in its parent again), then the band's own alignment.
    struct Restore {
        Tvx_CustomBand* band;
        TAlign align;
        bool autoSize;
        int level;
        ~Restore() {
            band->SetAutoSize(autoSize);
            band->SetAlign(align);
            if (level == 0) band->EnableAlign();
        }
    } restore{this, align, autoSize, ALevel};
    SetAlign(TAlign::alNone);
    SetAutoSize(false);
    if (ARecursive) {
        for (QObject* child : children()) {
            if (auto* band = qobject_cast<Tvx_CustomBand*>(child)) band->DoReAutoSize(true, ALevel + 1);
        }
    }
}

void Tvx_CustomBand::PaintBand(QPainter& painter) {
    if (!fParentBackground) painter.fillRect(rect(), ToQColor(Color()));
}

void Tvx_CustomBand::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintBand(painter);
}

TColor Tvx_CustomFramedBand::FrameColorFor(TColor brush) {
    const TColor c = ColorToRGB(brush);
    // The sum runs from 0 to 765: RGB 43, 43, 43 gives 129 and is darkened, 42, 43, 43 gives 128
    // and is lightened.
    const int sum = GetRValue(c) + GetGValue(c) + GetBValue(c);
    return sum >= 129 ? DarkenColor(c, 0.1) : LightenColor(c, 0.1);
}

QRect Tvx_CustomFramedBand::AdjustClientRect(QRect rect) const {
    return Tvx_CustomBand::AdjustClientRect(rect).adjusted(1, 1, -1, -1);
}

void Tvx_CustomFramedBand::PaintBand(QPainter& painter) {
    Tvx_CustomBand::PaintBand(painter);
    painter.setPen(QPen(ToQColor(FrameColorFor(Color())), 1));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel outline reaches one pixel past the rectangle's size, so a 100 x 20 band draws 99
    // x 19 to keep its right and bottom edges visible.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void ForEachBand(QObject* AComponent, const std::function<void(Tvx_CustomBand&)>& AProc, bool ARecursive) {
    if (!AComponent) return;
    for (QObject* child : AComponent->children()) {
        if (auto* band = qobject_cast<Tvx_CustomBand*>(child)) {
            // AProc runs while the child list is being walked, so it must not add or remove
            // children of AComponent.
            AProc(*band);
            if (ARecursive) ForEachBand(band, AProc, true);
        } else if (child->isWidgetType()) {
            ForEachBand(child, AProc, ARecursive);
        }
    }
}

}  // namespace vexa::ui
