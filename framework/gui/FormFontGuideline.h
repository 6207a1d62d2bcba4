#pragma once
#include <QString>

class QWidget;

namespace vexa::gui {

// The common font rules of every window: picks the face (FontName, else the start
// parameter FONT, else $FONT, else the system font, then Segoe UI, Tahoma, MS Sans Serif,
// Arial, each through the face table), sets the application's default font (face,
// quality, height -11, or -12 when the start flag FORCE_FONT_GUIDELINE is set) and
// applies the face to the form and its controls. Quality below 0 takes $FONTQUALITY,
// and 0 or below then means 5 (ClearType: anti-aliased). The character set comes from
// $FONTCHARSET; a value above 255 is ignored (the rest still applies). Controls keep
// their font when their "tag" property is negative and they are taller than 14 pixels,
// when they inherit their parent's font, or (for the face only) when it is a Courier or
// Wingdings face. When none of the faces is installed nothing changes.
// Callers pass an empty FontName, Quality -1 and Height 0 to take everything from the
// start parameters and the defaults.
void ApplyFormFontGuideline(QWidget* Form, const QString& FontName, int Quality, int Height);

// The character set the guideline gave a control (1 = the default set when none was
// given), held as the widget property "fontCharset".
int FontCharsetOf(const QWidget* widget);

// The force state is fixed by the first call for the rest of the process; tests reset it.
void ResetFontGuidelineForceState();

}  // namespace vexa::gui
