#pragma once
#include <QString>

namespace vexa::ui {

// The application's title: the program file's name without its extension. Captions and
// the per-user registry keys that name the application use it.
QString ApplicationTitle();

}  // namespace vexa::ui
