#pragma once
#include <string>
#include <string_view>

namespace vexa {

// Base64 as the stored secrets use it. Encoding: alphabet A-Z a-z 0-9 + /, "=" padding
// to a multiple of 4 characters, no line breaks.
std::string Base64EncodeStr(std::string_view bytes);

// Decoding with the semantics the stored texts were written against (not RFC 4648's):
// the text is read in groups of 4 characters and a trailing rest shorter than 4 is
// ignored, so a text shorter than 4 gives nothing. A "=" in the third place of a group
// makes the group give one byte, in the fourth place two bytes; the next group's bytes
// then follow directly. A character outside the alphabet keeps the value the same
// place of the previous group had (0 in the first group). Never fails.
std::string Base64DecodeStr(std::string_view text);

}  // namespace vexa
