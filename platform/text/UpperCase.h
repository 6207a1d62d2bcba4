#pragma once
#include <string>
#include <string_view>

namespace vexa::platform {

// Case mapping independent of the process locale: one code point to one code point
// (ä -> Ä, ß stays ß, ﬁ stays ﬁ), so the number of code points never changes. Covers
// Latin (incl. Latin Extended), Greek, Cyrillic, Armenian and the full-width Latin
// letters; everything else is kept. Invalid UTF-8 bytes are kept as they are.
char32_t toUpperChar(char32_t c);
char32_t toLowerChar(char32_t c);
std::string toUpperUtf8(std::string_view utf8);
std::string toLowerUtf8(std::string_view utf8);

// Compares two texts without regard to case (both mapped to upper case, then compared
// by code point): <0, 0 or >0.
int compareText(std::string_view a, std::string_view b);
// True when both texts are equal without regard to case.
bool SameText(std::string_view a, std::string_view b);

}  // namespace vexa::platform
