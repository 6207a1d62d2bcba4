#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "framework/core/Exception.h"
#include "framework/streams/Stream.h"

namespace vexa {

// A variant as the mail components hand out binary content: no value stands for an
// empty, null or non-array variant; a value holds the bytes of a byte array (possibly
// none).
using TVariantBytes = std::optional<std::string>;

// Operations added to every stream. Multi-byte values are little-endian. Texts are
// UTF-8 here and the stream holds them in the system's ANSI code page (Windows-1252).
class TStreamHelper {
  public:
    // Fixed-width reads at the position, which advances. A stream that ends early
    // yields the bytes read so far with the rest as zero bits.
    static std::uint8_t ReadByte(TStream& S);
    static std::uint16_t ReadWord(TStream& S);
    static std::int32_t ReadInteger(TStream& S);
    // Fixed-width writes at the position, which advances; a short write is not reported.
    static void WriteByte(TStream& S, std::uint8_t Value);
    static void WriteWord(TStream& S, std::uint16_t Value);
    static void WriteInteger(TStream& S, std::int32_t Value);

    // Writes the text in the ANSI code page at position 0 (in blocks of 1 MiB) without
    // truncating: longer old content stays after the written bytes. The position ends
    // after them.
    static void LoadFromString(TStream& S, const std::string& AString);
    // The whole content decoded from the ANSI code page; the position is kept, also
    // when reading fails.
    static std::string AsString(TStream& S);
    // Replaces the content by the variant's bytes (position ends after them); no value
    // leaves the stream unchanged.
    static void LoadFromVariant(TStream& S, const TVariantBytes& V);

    // The digest of the whole content as upper-case hexadecimal text, by hash number
    // (see DigestByIndex.h). A number outside 0..9 raises vexa::Exception
    // "Ungültiger HashTyp"; an algorithm that fails its self test gives the text
    // "SelfTest Failed!". The position is the same afterwards in every case. Streams
    // above 16 MiB are read in blocks of 1 MiB, smaller ones in one piece.
    static std::string HashString(TStream& S, int HashIndex);

    static constexpr std::int64_t HashBlockThreshold = 0x1000000;
};

}  // namespace vexa
