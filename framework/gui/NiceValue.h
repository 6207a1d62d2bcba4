#pragma once

namespace vexa::gui {

// Rounds Value to Digits significant digits in multiples of Step (1, 2 or 5; anything
// else counts as 1) of the last kept digit; halves go to the even neighbour. Digits
// below 1 count as 1; a magnitude below 1e-16 comes back unchanged.
// RoundToNiceValue(1234, 2, 1) = 1200, (0.0456, 1, 5) = 0.05, (1234, 1, 5) = 0.
double RoundToNiceValue(double Value, int Digits, int Step);

}  // namespace vexa::gui
