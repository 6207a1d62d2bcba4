#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "framework/core/StringList.h"

namespace vexa {

// Marker texts of the services' control-character escaping (UTF-8).
inline constexpr std::string_view kEscapeOpener = "{$";
inline constexpr std::string_view kEscapeCloser = "}";
inline constexpr std::string_view kReservedMarker = "\xC3\xBE\xC3\xBF";      // U+00FE U+00FF
inline constexpr std::string_view kEscapedTextPrefix = "\xC3\xBD\xC3\xBF";   // U+00FD U+00FF

// The services' string helper: operations on a UTF-8 string value (the first
// argument). Lengths count UTF-16 code units as the platform did.
struct TServicesStringHelper {
    static std::size_t Length(std::string_view s);
    static bool IsEmpty(std::string_view s) { return s.empty(); }
    // Without leading and trailing characters at or below the blank (U+0020).
    static std::string Trim(std::string_view s);
    // One-to-one, length-keeping upper case, independent of the process locale.
    static std::string ToUpper(std::string_view s);
    // The locale id is accepted for the platform's signature; every locale maps the same.
    static std::string ToUpper(std::string_view s, std::uint32_t localeId);
    // s becomes text + s (Prepend) or s + text (Append); the new value is returned.
    static std::string Prepend(std::string& s, std::string_view text);
    static std::string Append(std::string& s, std::string_view text);
    // Without one enclosing pair of q, inner doubled q undoubled, single inner q dropped.
    static std::string Dequote(std::string_view s, char32_t q);
    // Escapes U+0001..U+001F and the marker characters { $ } U+00FD U+00FE U+00FF as
    // "{$HH}"; when anything was escaped the text is prefixed with U+00FD U+00FF.
    static std::string EscapeControlChars(std::string_view s);
};

// Creates a string list with the default settings, runs fn with it and frees it, also
// when fn raises (the exception passes on). An empty fn does nothing.
void UseStringList(const std::function<void(TStringList&)>& fn);

}  // namespace vexa
