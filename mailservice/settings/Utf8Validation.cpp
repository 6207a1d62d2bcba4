/*
 * Walks the bytes once from lead byte to lead byte: each lead byte fixes the sequence's length and
 * the range of its second byte, and a sequence that fails returns the offset of its lead, not of
 * the offending byte. So "ab" followed by E2 28 gives 2.
 */
#include "mailservice/settings/Utf8Validation.h"

#include <cstdint>

namespace vexa {

std::optional<std::size_t> FirstInvalidUtf8Offset(std::string_view aBytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(aBytes.data());
    const std::size_t n = aBytes.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        // The allowed range of the second byte excludes overlong forms, surrogates and
        // code points beyond U+10FFFF (the table of RFC 3629).
        std::uint8_t low = 0x80, high = 0xBF;
        // C0 and C1 could only start overlong forms, so they fall through to the refusal, as do
        // stray 80 to BF and F5 upwards.
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        } else {
            return i;
        }
        // The length test must come first: it keeps p[i + 1] and the later reads inside the buffer
        // when the text ends mid-sequence.
        if (i + length > n || p[i + 1] < low || p[i + 1] > high) return i;
        for (std::size_t k = 2; k < length; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return i;
        i += length;
    }
    return std::nullopt;
}

}  // namespace vexa
