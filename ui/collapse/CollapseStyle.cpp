/*
 * Draws a collapsible panel and works out its geometry. Bevels, frame, shadow and header height
 * feed the rectangle methods, and painting uses the same rectangles, so the parts line up.
 * Painting goes from header to frame to shadow to plain fill, tracking the region still uncovered.
 * A registry at the end makes style objects by name.
 */
#include "ui/collapse/CollapseStyle.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <QRegion>

#include "framework/gui/FaceSubstitution.h"
#include "framework/gui/SystemFont.h"
#include "ui/collapse/CollapsePanel.h"
#include "ui/graphics/ColorMath.h"
#include "ui/graphics/Gradient.h"
#include "ui/graphics/GraphicCache.h"

namespace vexa::ui {
namespace {

QRect Ltrb(int l, int t, int r, int b) { return QRect(l, t, r - l, b - t); }

}  // namespace

QRect TCollapsStyle::GetClientRect(const TCollapsePanel& panel) const { return panel.FullRect(); }
void TCollapsStyle::Paint(TCollapsePanel&, QPainter&, const QRegion&) {}
int TCollapsStyle::GetCollapsePanelHeaderHeight(const TCollapsePanel&) const { return 16; }
// Calls the virtual header height, so a derived style changes the collapsed height by overriding
// that alone. Unscaled, the standard style gives 20 + 9 - 2 + 3 = 30.
int TCollapsStyle::GetCollapsePanelCollapseHeight(const TCollapsePanel& panel) const {
    return GetCollapsePanelHeaderHeight(panel) + fShadowWidth + fOuterBevel.bottom + fOuterBevel.top;
}
int TCollapsStyle::GetCollapsePanelBottomSpace(const TCollapsePanel&) const { return 5; }
QRect TCollapsStyle::GetCollapsePanelHeaderRect(const TCollapsePanel& panel) const { return panel.FullRect(); }

int TCollapsStyleStandard::ScaleFontSize(int AValue) {
    return MainScaler().IsVirtual() ? CollapsePanelScaler().ScaleValue(AValue)
                                    : CollapsePanelScaler().ScaleValueNative(AValue);
}

// Distances are scaled once, here; a later change of scale does not reach an existing object. The
// examples below use the unscaled numbers.
TCollapsStyleStandard::TCollapsStyleStandard() {
    Tvx_ScalerWork& s = CollapsePanelScaler();
    fFontName = gui::GetSystemFontName();
    fFontSize = ScaleFontSize(9);
    // Left, top, right, bottom. The bottom of -2 lets the shadow run 2 pixels past the panel's
    // lower edge.
    fOuterBevel = TBevel{s.ScaleValue(6), s.ScaleValue(3), 0, s.ScaleValue(-2)};
    fInnerBevel = TBevel{};
    fFrameWidth = s.ScaleValue(3);
    fFontColor = clWhite;
    fFontShadowColor = clBlack;
    fBaseColor = ColorToRGB(clBtnFace);
    fFrameColor = DarkenColor(clActiveCaption, 0.33);
    fFrameColorTop = BlendColors(clActiveCaption, clWhite, 0.4);
    fShadowWidth = s.ScaleValue(9);
    fShadowColor = clBlack;
    fShadowGlobalAlpha = 96;
    fShadowCosinusFull = false;
    fHeaderHeight = s.ScaleValue(20);
    fHeaderHeightExpandOffset = 0;
}

TDropShadow& TCollapsStyleStandard::Shadow() {
    if (!fShadow) fShadow = std::make_unique<TDropShadow>();
    return *fShadow;
}

int TCollapsStyleStandard::GetCollapsePanelHeaderHeight(const TCollapsePanel& panel) const {
    int hh = fHeaderHeight;
    // With an offset of 4 the header grows from 20 when collapsed to 24 when expanded, and the
    // client area moves along with it.
    if (fHeaderHeightExpandOffset != 0) hh += RoundEven(fHeaderHeightExpandOffset * panel.ExpandSingle());
    return hh;
}

// The space under the client area: -2 + 0 + 3 + 9 = 10 normally, but just the outer bevel of -2 as
// a plain panel, which has no frame or shadow.
int TCollapsStyleStandard::GetCollapsePanelBottomSpace(const TCollapsePanel& panel) const {
    int bs = fOuterBevel.bottom;
    if (!panel.AsPanel()) bs += fInnerBevel.bottom + fFrameWidth + fShadowWidth;
    return bs;
}

QRect TCollapsStyleStandard::GetCollapsePanelHeaderRect(const TCollapsePanel& panel) const {
    return Ltrb(fOuterBevel.left, fOuterBevel.top, panel.width() - fShadowWidth - fOuterBevel.right,
                fOuterBevel.top + GetCollapsePanelHeaderHeight(panel));
}

// A panel of 200 by 150 gives left 9, top 23, width 179 and height 117. The frame then ends at 188
// + 3 = 191, the header's right edge. At the collapsed height of 30 the result is -3 high, so
// callers must cope with a negative size.
QRect TCollapsStyleStandard::GetClientRect(const TCollapsePanel& panel) const {
    const int hh = GetCollapsePanelHeaderHeight(panel);
    const int left = fInnerBevel.left + fOuterBevel.left + fFrameWidth;
    const int top = fInnerBevel.top + fOuterBevel.top + hh;
    const int width = panel.width() - fInnerBevel.left - fInnerBevel.right - fOuterBevel.left - fOuterBevel.right -
                      2 * fFrameWidth - fShadowWidth;
    const int height = panel.height() - fInnerBevel.top - fOuterBevel.top - hh - GetCollapsePanelBottomSpace(panel);
    return QRect(left, top, width, height);
}

void TCollapsStyleStandard::Paint(TCollapsePanel& panel, QPainter& painter, const QRegion& area) {
    const QColor base = ToQColor(fBaseColor);
    if (panel.AsPanel()) {
        painter.fillRect(panel.FullRect(), base);
        return;
    }
    // What still has to be painted. Header and frame take their area out of it, so the shadow and
    // the final fill do not overwrite them.
    QRegion rest = area;

    // Header, composed off screen and copied in one go.
    const QRect header = GetCollapsePanelHeaderRect(panel);
    if (header.width() > 0 && header.height() > 0) {
        QImage bitmap(header.size(), QImage::Format_RGB32);
        bitmap.fill(ToQColor(fFrameColor));
        QPainter bp(&bitmap);
        DrawCachedGradient(bp, bitmap.rect(), fFrameColorTop, 1.0f, fFrameColor);
        if (!panel.Caption().isEmpty()) {
            QFont font = panel.font();
            const QString face = gui::ResolveInstalledFace(fFontName);
            if (!face.isEmpty()) font.setFamily(face);
            font.setBold(true);
            // Points become pixels at 96 per inch: 9 gives 12. The minimum of 1 is needed because
            // Qt rejects a pixel size of 0 or less.
            font.setPixelSize(std::max(1, RoundEven(CollapsePanelScaler().ScaleValueNative(fFontSize) * 96.0 / 72.0)));
            bp.setFont(font);
            const int textHeight = QFontMetrics(font).height();
            // A bar of 20 and text of 15 leave an inset of 2. Taller text makes it negative, which
            // extends the rectangle at both ends and keeps the text centred.
            const int inset = (bitmap.height() - textHeight) / 2;
            const QRect tr = bitmap.rect().adjusted(5, inset, -5, -inset);
            // The caption text function processes ampersand prefixes, so it is handed the
            // doubled caption: a single "&" shows as "&", and so does "&&" (a caption
            // that already holds "&&" is not doubled). The shadow shows the same text, so
            // it always lies under the caption.
            const QString text = panel.CaptionDoubleAmpersand();
            const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextShowMnemonic;
            if (fFontShadowColor != clNone) {
                bp.setPen(ToQColor(fFontShadowColor));
                bp.drawText(tr.translated(1, 1), flags, text);
            }
            bp.setPen(ToQColor(fFontColor));
            bp.drawText(tr, flags, text);
        }
        bp.end();
        painter.drawImage(header.topLeft(), bitmap);
        rest -= header;
    }

    const QRect client = GetClientRect(panel);
    const QRect cr = client.adjusted(-fInnerBevel.left, -fInnerBevel.top, fInnerBevel.right, fInnerBevel.bottom);
    const int fw = fFrameWidth;
    // Coordinates on the platform's exclusive right/bottom edges.
    const int crL = cr.left(), crT = cr.top(), crR = cr.left() + cr.width(), crB = cr.top() + cr.height();
    // The height test leaves the frame out at the collapsed height, where it is negative, and
    // while an animation is still within the frame's width.
    if ((panel.Expand() || panel.Sizeing()) && fw > 0 && cr.height() > fw) {
        // A U shape, open at the top where the header closes it.
        const QPolygon frame({QPoint(crL - fw, crT), QPoint(crL, crT), QPoint(crL, crB), QPoint(crR, crB),
                              QPoint(crR, crT), QPoint(crR + fw, crT), QPoint(crR + fw, crB + fw),
                              QPoint(crL - fw, crB + fw), QPoint(crL - fw, crT)});
        const QRegion frameRegion = QRegion(frame) & rest;
        painter.save();
        painter.setClipRegion(frameRegion);
        painter.fillRect(frameRegion.boundingRect(),
                         ToQColor(BlendColors(fFrameColor, fBaseColor, panel.ExpandSingle())));
        painter.restore();
        rest -= QRegion(frame);
    }

    // At the collapsed height the frame's lower edge falls on 23, the bottom of the header, so the
    // same rectangle serves the shadow in both states.
    if (fShadowWidth > 0) {
        TDropShadow& shadow = Shadow();
        shadow.SetRadius(fShadowWidth);
        shadow.SetCosinusFull(fShadowCosinusFull);
        shadow.SetGlobalAlpha(static_cast<std::uint8_t>(fShadowGlobalAlpha));
        shadow.SetColor(fShadowColor);
        // The shadow sits right of and below the frame, inside the space the style keeps.
        const QRect sr = Ltrb(fOuterBevel.left + fShadowWidth, fOuterBevel.top + fShadowWidth, crR + fw, crB + fw);
        painter.save();
        painter.setClipRegion(rest);
        // The region goes in by address and the fill below uses what it holds after this call, so
        // the shadow has to come before the fill.
        shadow.DropShadow(painter, sr, true, fBaseColor, &rest);
        painter.restore();
    }

    painter.save();
    painter.setClipRegion(rest);
    painter.fillRect(rest.boundingRect(), base);
    painter.restore();
}

// The first registration of a name wins. Class names are not checked, so one class may stand under
// two names.
void TCollapsStyles::Register(const QString& AName, const QString& AClassName, Factory factory, bool AsFirst) {
    for (const Entry& e : fEntries) {
        if (e.name.compare(AName, Qt::CaseInsensitive) == 0) return;
    }
    Entry entry{AName, AClassName, std::move(factory)};
    if (AsFirst) {
        fEntries.insert(fEntries.begin(), std::move(entry));
    } else {
        fEntries.push_back(std::move(entry));
    }
}

std::unique_ptr<TCollapsStyle> TCollapsStyles::CreateStyleObject(const QString& AName) const {
    for (const Entry& e : fEntries) {
        if (e.name.compare(AName, Qt::CaseInsensitive) == 0) return e.factory();
    }
    throw EListError("List index out of bounds (-1)");
}

// Unlike style names, class names are compared with regard to case. For a class registered twice
// the entry nearest the front wins, so AsFirst can decide the result.
QString TCollapsStyles::NameOfClass(const QString& className) const {
    for (const Entry& e : fEntries) {
        if (e.className == className) return e.name;
    }
    return {};
}

std::vector<QString> TCollapsStyles::Names() const {
    std::vector<QString> names;
    for (const Entry& e : fEntries) names.push_back(e.name);
    return names;
}

}  // namespace vexa::ui
