/*
 * Measures and paints a word-wrapped label and keeps its height equal to the measured content.
 * CalcContentRect does the measuring for both AdjustHeight and paintEvent, so the font, indents
 * and gaps chosen in the two places must stay the same or the text no longer fits. Setters that
 * affect the layout store their value first and then measure. Labels enter a shared module list
 * when constructed and leave it when destroyed, and the module's scaler callback walks that list
 * to fit and repaint them.
 */
#include "ui/label/AutoSizeLabel.h"

#include <QPainter>
#include <QPaintEvent>

#include "framework/gui/SystemFont.h"
#include "ui/graphics/ColorMath.h"

namespace vexa::ui {
namespace {

std::unique_ptr<TAutoSizeLabelModule>& ModuleSlot() {
    // The scaler list is made first, so it outlives the module at exit: a module still
    // standing then takes its scaler out of a list that exists.
    ScaleClasses();
    static std::unique_ptr<TAutoSizeLabelModule> module;
    return module;
}

// TRectL edges are exclusive, so Left 3 and Right 197 give width 194; QRect::right() is one less
// than left plus width.
QRect FromL(const TRectL& r) { return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top); }

}  // namespace

TAutoSizeLabelModule::TAutoSizeLabelModule() {
    scaler = std::make_unique<Tvx_ControlScaler>(kAutoSizeLabelScalerValue, [this] {
        // The pass walks a copy, so a change to the list meanwhile cannot invalidate the loop.
        const auto copy = labels;
        for (TAutoSizeLabel* label : copy) {
            try {
                label->AdjustHeight(false);
                label->update();
            } catch (...) {
            }
        }
    });
    try {
        ScaleClasses().Add("TAutoSizeLabel", scaler.get());
    } catch (const std::exception&) {
    }
}

TAutoSizeLabelModule::~TAutoSizeLabelModule() {
    // Removes the entry only if it is this module's own; when Add failed in the constructor, the
    // name may belong to another scaler.
    if (ScaleClasses().Find("TAutoSizeLabel") == scaler.get()) ScaleClasses().Remove("TAutoSizeLabel");
}

TAutoSizeLabelModule& AutoSizeLabelModule() {
    auto& slot = ModuleSlot();
    if (!slot) slot = std::make_unique<TAutoSizeLabelModule>();
    return *slot;
}

void ShutdownAutoSizeLabelModule() { ModuleSlot().reset(); }

Tvx_ScalerWork& AutoSizeLabelScaler() {
    auto& slot = ModuleSlot();
    if (slot && slot->scaler) return *slot->scaler;
    return MainScaler();
}

TAutoSizeLabel::TAutoSizeLabel(QWidget* parent) : AlignPanel(parent) {
    // Qt no longer clears the background, so paintEvent or the background handler has to fill the
    // whole label.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The base version is called because the override would measure before the label is
    // registered, when the module and its scaler may not exist yet.
    AlignPanel::SetAlign(TAlign::alTop);
    AutoSizeLabelModule().labels.push_back(this);
    AdjustHeight(true);
}

TAutoSizeLabel::~TAutoSizeLabel() {
    // A label can outlive the module; AutoSizeLabelModule() would make a new one here.
    if (ModuleSlot()) std::erase(ModuleSlot()->labels, this);
}

int TAutoSizeLabel::S(int value) const { return AutoSizeLabelScaler().ScaleValue(value); }

bool TAutoSizeLabel::HasImage() const { return fImages && fImageIndex >= 0; }

TColor TAutoSizeLabel::HighLightRGB() const { return fHighLightColor == clDefault ? kDefaultHighLight : fHighLightColor; }

THtmlFont TAutoSizeLabel::ScaledFont() const {
    THtmlFont f;
    f.font = font();
    // The widget's own font stays unscaled, so repeated calls do not scale twice; Qt needs a pixel
    // size above 0.
    f.font.setPixelSize(std::max(1, AutoSizeLabelScaler().ScaleValueNative(gui::FontPixelHeight(font()))));
    f.color = FromQColor(palette().color(foregroundRole()));
    return f;
}

#define VEXA_LABEL_SETTER(Name, Field, Type) \
    void TAutoSizeLabel::Set##Name(Type value) { \
        if (Field == value) return;          \
        Field = value;                       \
        AdjustHeight(false);                 \
        update();                            \
    }
VEXA_LABEL_SETTER(Description, fDescription, const QString&)
VEXA_LABEL_SETTER(DescriptionSpace, fDescriptionSpace, int)
VEXA_LABEL_SETTER(DrawOption, fDrawOption, TAutoSizeLabelDrawOption)
VEXA_LABEL_SETTER(HighLightColor, fHighLightColor, TColor)
VEXA_LABEL_SETTER(HighLightWidth, fHighLightWidth, int)
VEXA_LABEL_SETTER(Images, fImages, const TImageList*)
VEXA_LABEL_SETTER(ImageIndex, fImageIndex, int)
VEXA_LABEL_SETTER(ImageSpace, fImageSpace, int)
VEXA_LABEL_SETTER(Alignment, fAlignment, TAlignment)
VEXA_LABEL_SETTER(Caption, fCaption, const QString&)
#undef VEXA_LABEL_SETTER

void TAutoSizeLabel::SetLabelBorderWidth(int value) {
    if (fBorderWidth == value) return;
    fBorderWidth = value;
    AdjustHeight(false);
}

void TAutoSizeLabel::SetAutoHeight(bool value) {
    fAutoHeight = value;
    if (value) AdjustHeight(false);
}

void TAutoSizeLabel::SetOnDrawBackground(DrawBackgroundEvent e) {
    fOnDrawBackground = std::move(e);
    update();
}

void TAutoSizeLabel::SetLabelColor(TColor value) {
    fColor = value;
    update();
}

void TAutoSizeLabel::SetAlign(TAlign value) {
    if (value == TAlign::alClient) value = TAlign::alTop;
    if (value == Align()) return;
    AlignPanel::SetAlign(value);
    AdjustHeight(true);
}

QRect TAutoSizeLabel::CalcContentRect(bool) {
    const int border = S(fBorderWidth);
    // The rectangle starts at 0,0 and is shifted by the border at the end: at scale 1, width 200
    // and border 3 leave 194 for the content.
    TRectL r{0, 0, width() - 2 * border, 20000};
    if (fCaption.isEmpty() && fDescription.isEmpty() && !HasImage()) {
        r.Bottom = r.Top;
        return FromL(r);
    }
    if (fDrawOption == TAutoSizeLabelDrawOption::dmImage && HasImage()) r.Left += fImages->Width() + S(fImageSpace);
    if (fDrawOption == TAutoSizeLabelDrawOption::dmHighLight ||
        fDrawOption == TAutoSizeLabelDrawOption::dmHighLightAndColor) {
        r.Left += S(fHighLightWidth) + S(fImageSpace);
    }
    THtmlFont f = ScaledFont();
    TRectL d = r;
    if (!fCaption.trimmed().isEmpty()) {
        if (!fDescription.isEmpty()) f.font.setBold(true);
        DrawHtmlText(nullptr, f, fCaption, fAlignment, r, true);
        r.Left = d.Left;
        r.Right = d.Right;
        d.Top = r.Bottom;
    } else {
        r.Bottom = r.Top;
        d.Top = r.Top;
    }
    if (!fDescription.isEmpty()) {
        f.font.setBold(false);
        if (!fCaption.trimmed().isEmpty()) r.Bottom += S(fDescriptionSpace);
        d.Bottom = d.Top;
        DrawHtmlText(nullptr, f, fDescription, fAlignment, d, true);
        // Only the height of d counts here: caption 15, gap 3 and description 30 end at 48, which
        // AdjustHeight makes 54 with a border of 3.
        r.Bottom += d.Bottom - d.Top;
    } else {
        r.Bottom = std::max(r.Bottom, d.Top);
    }
    if (HasImage()) r.Bottom = std::max(r.Bottom, r.Top + fImages->Height());
    return FromL(r).translated(border, border);
}

void TAutoSizeLabel::AdjustHeight(bool AForce) {
    // fInternalResize stops the resize below from coming back here through resizeEvent.
    if (!fAutoHeight || fInternalResize || !parentWidget()) return;
    fInternalResize = true;
    // Clears the flag on every way out, the early return for side docking and exceptions included.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{fInternalResize};
    const TAlign align = Align();
    if (align == TAlign::alLeft || align == TAlign::alRight || align == TAlign::alClient) return;
    const QRect r = CalcContentRect(AForce);
    const int h = r.height() > 0 ? r.height() + 2 * S(fBorderWidth) : 0;
    if (h != height()) {
        resize(width(), h);
        // A hidden label gets no resize event at once, so the parent is asked here directly.
        RequestParentRealign();
    }
}

void TAutoSizeLabel::resizeEvent(QResizeEvent* event) {
    AlignPanel::resizeEvent(event);
    if (!fInternalResize) AdjustHeight(false);
}

void TAutoSizeLabel::AfterPlaced() {
    AlignPanel::AfterPlaced();
    if (!isVisible() && !fInternalResize) AdjustHeight(false);
}

void TAutoSizeLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QRect r = CalcContentRect(false);
    bool defaultDraw = true;
    TColor brush = fColor;
    if (fDrawOption == TAutoSizeLabelDrawOption::dmHighLightAndColor && fHighLightColor != clNone) {
        brush = BlendColors(brush, GreyOutColor(HighLightRGB(), 0.2), 0.85);
    }
    // The handler may clear defaultDraw to keep its own background; bar, image and text are
    // painted over it either way.
    if (fOnDrawBackground) fOnDrawBackground(this, painter, defaultDraw);
    if (defaultDraw) painter.fillRect(rect(), ToQColor(brush));

    const int border = S(fBorderWidth);
    if (fDrawOption == TAutoSizeLabelDrawOption::dmHighLight ||
        fDrawOption == TAutoSizeLabelDrawOption::dmHighLightAndColor) {
        if (fHighLightColor != clNone) {
            painter.fillRect(QRect(border, r.top(), S(fHighLightWidth), r.height()), ToQColor(HighLightRGB()));
        }
        // The indent stays when clNone leaves the bar out, as in CalcContentRect: 3 + 6 + 5 gives
        // 14 at scale 1.
        r.setLeft(border + S(fHighLightWidth) + S(fImageSpace));
    }
    if (fDrawOption == TAutoSizeLabelDrawOption::dmImage && HasImage()) {
        const QRect image(border, r.top(), fImages->Width(), fImages->Height());
        DrawImageListIcon(painter, fImages, fImageIndex, image, true, 0, 1.0f);
    }

    THtmlFont f = ScaledFont();
    TRectL tr{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    TRectL d = tr;
    if (!fCaption.trimmed().isEmpty()) {
        if (!fDescription.isEmpty()) f.font.setBold(true);
        DrawHtmlText(&painter, f, fCaption, fAlignment, tr, false);
        // The second call has no painter and only measures, so that tr.Bottom tells where the
        // description starts.
        DrawHtmlText(nullptr, f, fCaption, fAlignment, tr, true);
        d.Top = tr.Bottom;
    }
    if (!fDescription.isEmpty()) {
        if (!fCaption.trimmed().isEmpty()) d.Top += S(fDescriptionSpace);
        f.font.setBold(false);
        DrawHtmlText(&painter, f, fDescription, fAlignment, d, false);
    }
}

}  // namespace vexa::ui
