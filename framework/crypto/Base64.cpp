#include "framework/crypto/Base64.h"

#include <cstdint>

namespace vexa {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kPad = 0xFF;

}  // namespace

std::string Base64EncodeStr(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto at = [&bytes](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t v = at(i) << 16;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += "==";
    } else if (rest == 2) {
        std::uint32_t v = at(i) << 16 | at(i + 1) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

std::string Base64DecodeStr(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint8_t t[4] = {0, 0, 0, 0};
    for (std::size_t g = 0; g + 4 <= text.size(); g += 4) {
        for (std::size_t j = 0; j < 4; ++j) {
            unsigned char c = static_cast<unsigned char>(text[g + j]);
            if (c >= 'A' && c <= 'Z') t[j] = static_cast<std::uint8_t>(c - 'A');
            else if (c >= 'a' && c <= 'z') t[j] = static_cast<std::uint8_t>(c - 'a' + 26);
            else if (c >= '0' && c <= '9') t[j] = static_cast<std::uint8_t>(c - '0' + 52);
            else if (c == '+') t[j] = 62;
            else if (c == '/') t[j] = 63;
            else if (c == '=') t[j] = kPad;
            // any other character: t[j] keeps its previous value
        }
        // 8-bit arithmetic: a "=" in the first two places contributes its bits as 0xFF.
        out += static_cast<char>(static_cast<std::uint8_t>(t[0] << 2 | t[1] >> 4));
        if (t[2] != kPad) {
            out += static_cast<char>(static_cast<std::uint8_t>(t[1] << 4 | t[2] >> 2));
            if (t[3] != kPad) out += static_cast<char>(static_cast<std::uint8_t>(t[2] << 6 | t[3]));
        }
    }
    return out;
}

}  // namespace vexa
