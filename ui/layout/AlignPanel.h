#pragma once
#include <QMargins>
#include <QRect>
#include <QWidget>

#include "ui/graphics/Color.h"

namespace vexa::ui {

// Where a control sits in its parent's client rectangle: docked to an edge (taking the
// full width or height that is left), filling what is left, or placed freely.
enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// The platform's align layout, shared by bands, panels and labels. Children are placed
// in the panel's client rectangle (AdjustClientRect) in this order: top, bottom, left,
// right, then client; each kind in child order. Plain QWidget children take their
// alignment from SetAlignOf. With AutoSize the panel fits itself around its aligned
// children (height for top/bottom docking, width for left/right, both when free).
class AlignPanel : public QWidget {
    Q_OBJECT
public:
    explicit AlignPanel(QWidget* parent = nullptr);

    TAlign Align() const { return fAlign; }
    virtual void SetAlign(TAlign value);
    bool AutoSize() const { return fAutoSize; }
    void SetAutoSize(bool value);
    // The control's margins: outer spacing when the parent aligns it with margins, and
    // the inner spacing of bands that use them.
    QMargins Margins() const { return fMargins; }
    void SetMargins(const QMargins& value);
    bool AlignWithMargins() const { return fAlignWithMargins; }
    void SetAlignWithMargins(bool value);
    int BorderWidth() const { return fBorderWidth; }
    void SetBorderWidth(int value);

    // The rectangle in which aligned children are laid out (the client area inside the
    // border width); derived panels shrink it further.
    virtual QRect AdjustClientRect(QRect rect) const;
    QRect ClientRect() const { return AdjustClientRect(rect()); }

    // The align-disable counter: while above 0 no children are placed.
    void DisableAlign() { ++fAlignDisabled; }
    void EnableAlign();
    bool AlignDisabled() const { return fAlignDisabled > 0; }
    // Places the children now (and fits the panel when AutoSize).
    void Realign();

    // The alignment of any widget (an AlignPanel's own, else the property set here).
    static TAlign AlignOf(const QWidget* widget);
    static void SetAlignOf(QWidget* widget, TAlign align);

    // Whether a child takes part in the layout: everything but what was hidden on purpose
    // (a child added to a shown parent counts before it is shown itself).
    static bool TakesPart(const QWidget* child);

    // The size the panel needs around its aligned children (AutoSize uses it).
    QSize ContentSize() const;

    // The colour the control shows; plain panels show their palette's background.
    virtual TColor Color() const;
    // The colour of any widget: a panel's Color(), else its palette's background.
    static TColor ColorOf(const QWidget* widget);

protected:
    // The parent has just given the panel a new size. A hidden panel gets no resize
    // event, so it lays out its children here; shown ones do so in resizeEvent.
    virtual void AfterPlaced();
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;
    bool event(QEvent* event) override;
    // Asks the parent panel (if any) to place this one again.
    void RequestParentRealign();

private:
    void FitToContent();

    TAlign fAlign = TAlign::alNone;
    bool fAutoSize = false;
    QMargins fMargins{3, 3, 3, 3};
    bool fAlignWithMargins = false;
    int fBorderWidth = 0;
    int fAlignDisabled = 0;
    bool fAligning = false;
};

}  // namespace vexa::ui
