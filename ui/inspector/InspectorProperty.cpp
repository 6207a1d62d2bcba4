/*
 * Turns a password into stars for display.
 */
#include "ui/inspector/InspectorProperty.h"

namespace vexa::ui {

// Size counts UTF-16 units, so a surrogate pair gives two stars.
QString MaskedPassword(const QString& value) { return QString(value.size(), QLatin1Char('*')); }

}  // namespace vexa::ui
