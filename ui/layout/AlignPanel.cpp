/*
 * Docks child widgets by taking slots off one shrinking rectangle, and can size the panel around
 * them. Setters, child events, layout requests and resizes lead to Realign, which places the
 * children and then, with fAutoSize, calls FitToContent. Changes travel upwards too: a panel whose
 * docking or size changes asks its parent to realign through RequestParentRealign. fAligning and
 * fAlignDisabled gate this traffic; a request that arrives while either holds is dropped, not
 * queued, though EnableAlign lays out once the counter is back at 0.
 */
#include "ui/layout/AlignPanel.h"

#include <QChildEvent>
#include <QEvent>
#include <QVariant>
#include <algorithm>
#include <vector>

namespace vexa::ui {
namespace {

constexpr const char* kAlignProperty = "vexaAlign";

// The result keeps the order of children(), which decides who sits nearest the edge among children
// with the same docking. Windows with a parent are left out.
std::vector<QWidget*> ChildWidgets(const QWidget* parent) {
    std::vector<QWidget*> result;
    for (QObject* child : parent->children()) {
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow() && AlignPanel::TakesPart(w)) {
            result.push_back(w);
        }
    }
    return result;
}

QMargins OuterMargins(const QWidget* w) {
    if (auto* p = qobject_cast<const AlignPanel*>(w); p && p->AlignWithMargins()) return p->Margins();
    return {};
}

}  // namespace

AlignPanel::AlignPanel(QWidget* parent) : QWidget(parent) {}

bool AlignPanel::TakesPart(const QWidget* child) {
    return !(child->testAttribute(Qt::WA_WState_ExplicitShowHide) && child->testAttribute(Qt::WA_WState_Hidden));
}

TColor AlignPanel::Color() const { return FromQColor(palette().color(backgroundRole())); }

TColor AlignPanel::ColorOf(const QWidget* widget) {
    if (auto* p = qobject_cast<const AlignPanel*>(widget)) return p->Color();
    return FromQColor(widget->palette().color(widget->backgroundRole()));
}

TAlign AlignPanel::AlignOf(const QWidget* widget) {
    if (auto* p = qobject_cast<const AlignPanel*>(widget)) return p->Align();
    const QVariant v = widget->property(kAlignProperty);
    return v.isValid() ? static_cast<TAlign>(v.toInt()) : TAlign::alNone;
}

void AlignPanel::SetAlignOf(QWidget* widget, TAlign align) {
    if (auto* p = qobject_cast<AlignPanel*>(widget)) {
        p->SetAlign(align);
        return;
    }
    widget->setProperty(kAlignProperty, static_cast<int>(align));
    if (auto* parent = qobject_cast<AlignPanel*>(widget->parentWidget())) parent->Realign();
}

void AlignPanel::SetAlign(TAlign value) {
    if (fAlign == value) return;
    fAlign = value;
    RequestParentRealign();
}

void AlignPanel::SetAutoSize(bool value) {
    if (fAutoSize == value) return;
    fAutoSize = value;
    if (fAutoSize) Realign();
}

void AlignPanel::SetMargins(const QMargins& value) {
    if (fMargins == value) return;
    fMargins = value;
    // A derived AdjustClientRect may use the margins inside the panel, and the parent may use them
    // outside, so both lay out again.
    Realign();
    RequestParentRealign();
}

void AlignPanel::SetAlignWithMargins(bool value) {
    if (fAlignWithMargins == value) return;
    fAlignWithMargins = value;
    RequestParentRealign();
}

void AlignPanel::SetBorderWidth(int value) {
    if (fBorderWidth == value) return;
    fBorderWidth = std::max(0, value);
    Realign();
}

QRect AlignPanel::AdjustClientRect(QRect rect) const {
    return rect.marginsRemoved(QMargins(fBorderWidth, fBorderWidth, fBorderWidth, fBorderWidth));
}

void AlignPanel::EnableAlign() {
    // Calls nest: after two DisableAlign calls the second EnableAlign lays out. A surplus call is
    // ignored and keeps the counter from going negative.
    if (fAlignDisabled > 0 && --fAlignDisabled == 0) Realign();
}

void AlignPanel::RequestParentRealign() {
    if (auto* parent = qobject_cast<AlignPanel*>(parentWidget())) parent->Realign();
}

void AlignPanel::Realign() {
    // setGeometry below can bring a child's resizeEvent back here through RequestParentRealign;
    // fAligning ends that loop.
    if (fAlignDisabled > 0 || fAligning) return;
    fAligning = true;
    QRect r = ClientRect();
    const auto children = ChildWidgets(this);
    for (TAlign kind : {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight, TAlign::alClient}) {
        for (QWidget* w : children) {
            // alNone matches no pass, so free children keep their place.
            if (AlignOf(w) != kind) continue;
            const QMargins m = OuterMargins(w);
            const int h = w->height() + m.top() + m.bottom();
            const int wd = w->width() + m.left() + m.right();
            QRect slot;
            switch (kind) {
                case TAlign::alTop:
                    slot = QRect(r.left(), r.top(), r.width(), h);
                    r.setTop(r.top() + h);
                    break;
                case TAlign::alBottom:
                    // QRect::bottom() is the last row inside: with rows 0 to 99 and h 20, the slot
                    // starts at 80 and r then ends at 79.
                    slot = QRect(r.left(), r.bottom() + 1 - h, r.width(), h);
                    r.setBottom(r.bottom() - h);
                    break;
                case TAlign::alLeft:
                    slot = QRect(r.left(), r.top(), wd, r.height());
                    r.setLeft(r.left() + wd);
                    break;
                case TAlign::alRight:
                    slot = QRect(r.right() + 1 - wd, r.top(), wd, r.height());
                    r.setRight(r.right() - wd);
                    break;
                default:
                    // r is not reduced, so several client children get the same rectangle.
                    slot = r;
                    break;
            }
            const QRect target = slot.marginsRemoved(m);
            const QSize before = w->size();
            // Margins larger than the slot would give a negative size.
            w->setGeometry(target.x(), target.y(), std::max(0, target.width()), std::max(0, target.height()));
            if (auto* panel = qobject_cast<AlignPanel*>(w); panel && panel->size() != before) panel->AfterPlaced();
        }
    }
    // Cleared before FitToContent, whose resize must be able to lay out the children again in the
    // new size.
    fAligning = false;
    if (fAutoSize) FitToContent();
}

QSize AlignPanel::ContentSize() const {
    const QRect outer = rect();
    const QRect inner = ClientRect();
    const int insetW = outer.width() - inner.width();
    const int insetH = outer.height() - inner.height();
    int stackH = 0, stackW = 0, restH = 0, restW = 0, freeW = 0, freeH = 0;
    for (QWidget* w : ChildWidgets(this)) {
        const QMargins m = OuterMargins(w);
        const int h = w->height() + m.top() + m.bottom();
        const int wd = w->width() + m.left() + m.right();
        switch (AlignOf(w)) {
            case TAlign::alTop:
            case TAlign::alBottom:
                stackH += h;
                restW = std::max(restW, wd);
                break;
            case TAlign::alLeft:
            case TAlign::alRight:
                stackW += wd;
                restH = std::max(restH, h);
                break;
            case TAlign::alClient:
                restH = std::max(restH, h);
                restW = std::max(restW, wd);
                break;
            case TAlign::alNone:
                freeW = std::max(freeW, w->x() + w->width() - inner.left());
                freeH = std::max(freeH, w->y() + w->height() - inner.top());
                break;
        }
    }
    // With children docked top 20 and bottom 10, left 40 high and client 30 high, the height is 30
    // + 40 = 70, plus 4 for a border of 2. Free children compete by their far edge instead of
    // adding up.
    return QSize(std::max(stackW + restW, freeW) + insetW, std::max(stackH + restH, freeH) + insetH);
}

void AlignPanel::FitToContent() {
    const QSize need = ContentSize();
    QSize size = this->size();
    switch (fAlign) {
        case TAlign::alTop:
        case TAlign::alBottom:
            size.setHeight(need.height());
            break;
        case TAlign::alLeft:
        case TAlign::alRight:
            size.setWidth(need.width());
            break;
        case TAlign::alClient:
            // The parent decides the size of a client panel.
            return;
        case TAlign::alNone:
            size = need;
            break;
    }
    // Stopping at an equal size ends the cycle of resizeEvent, Realign and FitToContent.
    if (size != this->size()) resize(size);
}

void AlignPanel::AfterPlaced() {
    if (!isVisible()) Realign();
}

void AlignPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Realign();
    RequestParentRealign();
}

void AlignPanel::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    // A child may still be under construction when it is added and can then count as free; its
    // later SetAlign asks for another layout.
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved) Realign();
}

bool AlignPanel::event(QEvent* event) {
    // A child shown, hidden or resized changes what the panel places.
    if (event->type() == QEvent::LayoutRequest) Realign();
    return QWidget::event(event);
}

}  // namespace vexa::ui
