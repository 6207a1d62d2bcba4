#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vexa::platform {

// UTF-8 helpers. The Windows system counted strings in UTF-16 code units; these
// functions count and cut the same way without ever splitting a code point.

// The code point at i, i moved past it; an invalid sequence yields U+FFFD for its first
// byte (i moves by one). i must be below the text's size.
char32_t nextCodePoint(std::string_view utf8, std::size_t& i);
// Calls fn for every code point; an invalid sequence yields U+FFFD for its first byte.
void forEachCodePoint(std::string_view utf8, const std::function<void(char32_t)>& fn);
// Appends the UTF-8 form of a code point (invalid code points become U+FFFD).
void appendUtf8(std::string& out, char32_t cp);
// Whether the text is strict UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut short.
bool isValidUtf8(std::string_view utf8);
// The text with every byte that starts no valid sequence replaced by U+FFFD, as
// forEachCodePoint reads it. Text from a peer can be large and every bad byte triples,
// so the result is measured first (repairedUtf8Size) and written into one allocation of
// that size: the caller can account for it before it exists.
std::size_t repairedUtf8Size(std::string_view utf8);
std::string repairUtf8(std::string_view utf8);
// Decodes UTF-8 into code points.
std::u32string toUtf32(std::string_view utf8);
std::string fromUtf32(std::u32string_view text);
// UTF-16 forms.
std::u16string toUtf16(std::string_view utf8);
std::string fromUtf16(std::u16string_view text);

// Number of UTF-16 code units of the text.
std::size_t utf16Length(std::string_view utf8);
// The longest prefix with at most `units` UTF-16 code units that ends on a code-point
// boundary.
std::string_view utf16Prefix(std::string_view utf8, std::size_t units);

}  // namespace vexa::platform
