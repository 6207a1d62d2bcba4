#pragma once
#include <QPalette>
#include <cstdint>

#include "ui/graphics/Color.h"

namespace vexa::ui {

// The platform's system colours with their default values (the desktop's standard
// scheme), indexed by the low byte of a system colour. Index 25 and anything above 30
// read black, as the platform answers for unknown indexes.
TColor SystemColorDefault(std::uint32_t index);

// A Qt palette seeded from that table (window and buttons in button face, text in window
// text, selection in highlight, tool tips in info colours, ...), so widgets painted by Qt
// show the same colours the component library computes with.
QPalette SystemPalette();

// Sets SystemPalette() as the application's palette (window modes, after the QApplication).
void ApplySystemPalette();

}  // namespace vexa::ui
