#pragma once
#include <QFont>
#include <QString>

#include "ui/graphics/Color.h"
#include "ui/html/TextMeasurer.h"

class QPainter;

namespace vexa::ui {

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

// A rectangle on the platform's terms: Right and Bottom are exclusive edges.
struct TRectL {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// The font state the markup changes: face, size, styles and colour.
struct THtmlFont {
    QFont font;
    TColor color = clBlack;
};

// Lays out and draws a short text in the small markup (B, I, U, S, FONT with COLOR,
// FACE and SIZE, BR, &nbsp;, &shy;, && for "&"), word-wrapped to ARect's width, each
// line aligned. With ACalcOnly the text is only measured and ARect.Bottom set to its
// bottom (unchanged for a text without items); otherwise it is drawn on the painter
// (nothing is clipped). Never fails: broken markup shows as text.
void DrawHtmlText(QPainter* painter, const THtmlFont& startFont, const QString& AText, TAlignment AAlignment,
                  TRectL& ARect, bool ACalcOnly, const TTextMeasurer& measurer = DefaultTextMeasurer());

// Applies the attribute parts of a FONT tag to a font state.
void ApplyFontTag(THtmlFont& state, const QString& afterFont);

// Pixel size of a font of the given point size at 96 pixels per inch.
int PointsToPixels(int points);

}  // namespace vexa::ui
