#include "mailservice/workers/MessageIdHash.h"

#include <string>

namespace vexa {

namespace {

// The engine's HASH over a run of bytes: each byte shifted in four bits at a time, the
// top nibble folded back in and then cleared. The engine folds a signed 64-bit value,
// so a set sign bit is carried down by the shift; done here on unsigned values, where
// nothing overflows.
std::int64_t engineHash(std::string_view aBytes) {
    constexpr std::uint64_t kTopNibble = 0xF000000000000000ull;
    constexpr std::uint64_t kSignBit = 0x8000000000000000ull;
    std::uint64_t h = 0;
    for (const unsigned char c : aBytes) {
        h = (h << 4) + c;
        const std::uint64_t top = h & kTopNibble;
        if (top != 0) {
            std::uint64_t folded = top >> 56;
            if (top & kSignBit) folded |= ~(~std::uint64_t{0} >> 56);  // the signed shift's sign bits
            h ^= folded;
        }
        h &= ~top;
    }
    return static_cast<std::int64_t>(h);
}

// The ISO 8859-1 bytes of a UTF-8 text; false when it holds a character beyond U+00FF
// or is no well-formed UTF-8.
bool toLatin1(std::string_view aText, std::string& aLatin1) {
    aLatin1.clear();
    aLatin1.reserve(aText.size());
    for (std::size_t i = 0; i < aText.size();) {
        const auto c = static_cast<unsigned char>(aText[i]);
        if (c < 0x80) {
            aLatin1.push_back(static_cast<char>(c));
            ++i;
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < aText.size() &&
                   (static_cast<unsigned char>(aText[i + 1]) & 0xC0) == 0x80) {
            aLatin1.push_back(
                static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(aText[i + 1]) & 0x3F)));
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

std::int64_t MessageIdHash(std::string_view aMessageId) {
    std::string latin1;
    return toLatin1(aMessageId, latin1) ? engineHash(latin1) : engineHash(aMessageId);
}

}  // namespace vexa
