#pragma once
#include <QChar>
#include <QString>

namespace vexa::ui {

// Inserts breakChar into every run of more than 4096 characters that holds no blank or
// control separator, so a dialog never has to lay out one unbreakable line of unbounded
// length. Texts of at most 4096 UTF-16 code units come back unchanged. Counting is in
// UTF-16 code units; a break never lands between the halves of a surrogate pair.
// breakChar must lie below U+0100.
QString BreakLongRuns(const QString& s, QChar breakChar);

}  // namespace vexa::ui
