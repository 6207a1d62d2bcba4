#pragma once
#include <QFont>
#include <QString>

namespace vexa::gui {

// The face name of the desktop's menu (general) font; "Segoe UI", the platform's
// default, without a QGuiApplication. Callers resolve it through the face table.
QString GetSystemFontName();

// The measured height of the text "09gjIJ" in the font, in pixels; measured on every
// call (styles of one face and size may differ).
int TextHeight(const QFont& aFont);

// The pixel height of a font on the platform's scale: a negative "height" is the
// character height in pixels. Fonts set in points convert at 96 pixels per inch.
int FontPixelHeight(const QFont& aFont);
// The font's size in points at 96 pixels per inch (a -11 pixel font is size 8).
int FontPointSize(const QFont& aFont);

}  // namespace vexa::gui
