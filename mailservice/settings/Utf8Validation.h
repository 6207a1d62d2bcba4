#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

namespace vexa {

// The offset of the first byte that does not begin a well-formed UTF-8 sequence (an
// overlong form, a surrogate, a code point beyond U+10FFFF, a stray or missing
// continuation byte), or nullopt when all of the text is UTF-8.
std::optional<std::size_t> FirstInvalidUtf8Offset(std::string_view aBytes);

}  // namespace vexa
