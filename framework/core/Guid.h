#pragma once
#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/core/Format.h"  // EConvertError

namespace vexa {

// A GUID with the fields of the platform's record. Its 16-byte form (toBytes/fromBytes)
// is the platform's memory layout: D1 as 32-bit little-endian, D2 and D3 as 16-bit
// little-endian, then the 8 bytes of D4 in order. That form goes on the wire.
struct TGUID {
    std::uint32_t D1 = 0;
    std::uint16_t D2 = 0;
    std::uint16_t D3 = 0;
    std::array<std::uint8_t, 8> D4{};

    using Bytes = std::array<std::uint8_t, 16>;
    Bytes toBytes() const;
    static TGUID fromBytes(const Bytes& bytes);
    static TGUID fromBytes(const void* sixteenBytes);

    bool isNull() const;

    // Field by field, which orders like the registry text form.
    friend auto operator<=>(const TGUID&, const TGUID&) = default;
    friend bool operator==(const TGUID&, const TGUID&) = default;
};

// Raised by StringToGuid for a text that is no GUID: the platform's conversion error.
class EInvalidGuid : public EConvertError {
public:
    explicit EInvalidGuid(std::string_view text);
};

// A new random GUID (version 4, RFC 4122 variant), from the kernel's random source.
// Raises vexa::Exception when the system yields no random bytes.
TGUID NewGuid();

// Registry text form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case, 38 characters.
std::string GuidToString(const TGUID& guid);

// Parses the registry text form (hex digits of either case). Anything else raises
// EInvalidGuid with the text "'<text>' is not a valid GUID value".
TGUID StringToGuid(std::string_view text);

// True when the text has the registry text form (exactly 38 characters, braces,
// hyphens at the 10th, 15th, 20th and 25th characters, hex digits elsewhere).
bool IsGUIDText(std::string_view text);

// A new GUID in registry text form.
inline std::string NewGuidText() { return GuidToString(NewGuid()); }

}  // namespace vexa
