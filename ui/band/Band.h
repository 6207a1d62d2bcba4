#pragma once
#include <functional>

#include "ui/layout/AlignPanel.h"

namespace vexa::ui {

// The plain layout panel of every window: no bevel, no caption, the colour of its
// parent, optionally its margins as inner spacing, and one call that re-fits it and the
// bands inside it to their content.
class Tvx_CustomBand : public AlignPanel {
    Q_OBJECT
public:
    explicit Tvx_CustomBand(QWidget* parent = nullptr);
    ~Tvx_CustomBand() override;

    // Colour rules: without default colour handling (the rule for bands placed on
    // forms) the band reads and stores its parent's colour (white without a parent),
    // whatever is written; with it, the stored colour unless ParentColor is set.
    TColor Color() const override;
    void SetColor(TColor value);
    bool ParentColor() const { return fParentColor; }
    void SetParentColor(bool value);
    bool UseMargins() const { return fUseMargins; }
    void SetUseMargins(bool value);
    bool UseDefaultColorHandling() const { return fUseDefaultColorHandling; }
    void SetUseDefaultColorHandling(bool value) { fUseDefaultColorHandling = value; }
    // With the parent's background the band paints no surface of its own: what its
    // parent painted shows through (a framed band still draws its frame).
    bool ParentBackground() const { return fParentBackground; }
    void SetParentBackground(bool value);

    // In a Qt layout an auto-sized band asks for the size its content needs, so the
    // layout gives it what the band would fit itself to.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QRect AdjustClientRect(QRect rect) const override;

    // Re-fits the band (and, with ARecursive, every band inside it first, innermost
    // first); Align and AutoSize of every band stay as they were.
    void ReAutoSize(bool ARecursive) { DoReAutoSize(ARecursive, 0); }

protected:
    virtual void AfterCreateBand() {}
    virtual void BeforeDestroyBand() {}
    virtual void DoReAutoSize(bool ARecursive, int ALevel);
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    // Paints the band's surface; framed bands add their frame.
    virtual void PaintBand(QPainter& painter);

private:
    TColor ParentOrWhite() const;

    bool fUseMargins = false;
    bool fUseDefaultColorHandling = false;
    bool fParentBackground = false;
    bool fParentColor = true;
    TColor fColor = clBtnFace;
};

class Tvx_Band : public Tvx_CustomBand {
    Q_OBJECT
public:
    using Tvx_CustomBand::Tvx_CustomBand;
};

// A band with a one-pixel frame in a shade of its own colour (10 % darker on light
// colours, 10 % lighter on dark ones); children stay inside the frame.
class Tvx_CustomFramedBand : public Tvx_CustomBand {
    Q_OBJECT
public:
    using Tvx_CustomBand::Tvx_CustomBand;
    QRect AdjustClientRect(QRect rect) const override;
    // The frame colour for a band colour.
    static TColor FrameColorFor(TColor brush);

protected:
    void PaintBand(QPainter& painter) override;
};

class Tvx_FramedBand : public Tvx_CustomFramedBand {
    Q_OBJECT
public:
    using Tvx_CustomFramedBand::Tvx_CustomFramedBand;
};

// Calls AProc for every band among the components owned by AComponent and, with
// ARecursive, among those owned by each such band. A window owns everything placed on
// it, so the walk passes through plain containers (pages, group boxes) to the bands in
// them; the bands inside a band count as the band's own.
void ForEachBand(QObject* AComponent, const std::function<void(Tvx_CustomBand&)>& AProc, bool ARecursive);

}  // namespace vexa::ui
