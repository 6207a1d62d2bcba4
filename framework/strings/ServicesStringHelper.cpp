#include "framework/strings/ServicesStringHelper.h"

#include "platform/text/UpperCase.h"
#include "platform/text/Utf.h"

namespace vexa {

std::size_t TServicesStringHelper::Length(std::string_view s) { return platform::utf16Length(s); }

std::string TServicesStringHelper::Trim(std::string_view s) {
    // Every byte of a multi-byte UTF-8 sequence is above the blank, so trimming bytes
    // trims exactly the characters U+0000..U+0020.
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
    return std::string(s.substr(b, e - b));
}

std::string TServicesStringHelper::ToUpper(std::string_view s) { return platform::toUpperUtf8(s); }

std::string TServicesStringHelper::ToUpper(std::string_view s, std::uint32_t /*localeId*/) {
    return platform::toUpperUtf8(s);
}

std::string TServicesStringHelper::Prepend(std::string& s, std::string_view text) {
    s.insert(0, text);
    return s;
}

std::string TServicesStringHelper::Append(std::string& s, std::string_view text) {
    s.append(text);
    return s;
}

std::string TServicesStringHelper::Dequote(std::string_view s, char32_t q) {
    const std::u32string chars = platform::toUtf32(s);
    if (chars.size() < 2 || chars.front() != q || chars.back() != q) return std::string(s);
    std::u32string kept;
    bool droppedQuote = false;
    for (std::size_t i = 1; i + 1 < chars.size(); ++i) {
        const char32_t c = chars[i];
        if (c == q && !droppedQuote) {
            droppedQuote = true;
            continue;
        }
        kept.push_back(c);
        droppedQuote = false;
    }
    return platform::fromUtf32(kept);
}

std::string TServicesStringHelper::EscapeControlChars(std::string_view s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(s.size());
    bool escaped = false;
    platform::forEachCodePoint(s, [&](char32_t c) {
        const bool marker = c == U'{' || c == U'$' || c == U'}' || c == 0xFD || c == 0xFE || c == 0xFF;
        if ((c >= 0x01 && c <= 0x1F) || marker) {
            result += kEscapeOpener;
            result.push_back(kHex[(c >> 4) & 0xF]);
            result.push_back(kHex[c & 0xF]);
            result += kEscapeCloser;
            escaped = true;
        } else {
            platform::appendUtf8(result, c);
        }
    });
    if (escaped) result.insert(0, kEscapedTextPrefix);
    return result;
}

void UseStringList(const std::function<void(TStringList&)>& fn) {
    if (!fn) return;
    TStringList list;
    fn(list);
}

}  // namespace vexa
