#include "framework/core/Guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace vexa {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool isHyphenPosition(std::size_t i) { return i == 9 || i == 14 || i == 19 || i == 24; }

void fillRandom(std::uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = ::getrandom(out + done, n - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw Exception(std::string("No random bytes for a new GUID: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(got);
    }
}

}  // namespace

TGUID::Bytes TGUID::toBytes() const {
    Bytes b{};
    b[0] = static_cast<std::uint8_t>(D1);
    b[1] = static_cast<std::uint8_t>(D1 >> 8);
    b[2] = static_cast<std::uint8_t>(D1 >> 16);
    b[3] = static_cast<std::uint8_t>(D1 >> 24);
    b[4] = static_cast<std::uint8_t>(D2);
    b[5] = static_cast<std::uint8_t>(D2 >> 8);
    b[6] = static_cast<std::uint8_t>(D3);
    b[7] = static_cast<std::uint8_t>(D3 >> 8);
    std::memcpy(b.data() + 8, D4.data(), 8);
    return b;
}

TGUID TGUID::fromBytes(const Bytes& b) { return fromBytes(b.data()); }

TGUID TGUID::fromBytes(const void* sixteenBytes) {
    const auto* b = static_cast<const std::uint8_t*>(sixteenBytes);
    TGUID g;
    g.D1 = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    g.D2 = static_cast<std::uint16_t>(b[4] | b[5] << 8);
    g.D3 = static_cast<std::uint16_t>(b[6] | b[7] << 8);
    std::memcpy(g.D4.data(), b + 8, 8);
    return g;
}

bool TGUID::isNull() const { return *this == TGUID{}; }

EInvalidGuid::EInvalidGuid(std::string_view text)
    : EConvertError("'" + std::string(text) + "' is not a valid GUID value") {}

TGUID NewGuid() {
    std::uint8_t r[16];
    fillRandom(r, sizeof r);
    TGUID g = TGUID::fromBytes(r);
    g.D3 = static_cast<std::uint16_t>((g.D3 & 0x0FFF) | 0x4000);  // version 4
    g.D4[0] = static_cast<std::uint8_t>((g.D4[0] & 0x3F) | 0x80);  // RFC 4122 variant
    return g;
}

std::string GuidToString(const TGUID& guid) {
    std::string s;
    s.reserve(38);
    auto put = [&s](std::uint64_t v, int digits) {
        for (int i = digits - 1; i >= 0; --i) s += kHex[(v >> (i * 4)) & 0xF];
    };
    s += '{';
    put(guid.D1, 8);
    s += '-';
    put(guid.D2, 4);
    s += '-';
    put(guid.D3, 4);
    s += '-';
    put(guid.D4[0], 2);
    put(guid.D4[1], 2);
    s += '-';
    for (int i = 2; i < 8; ++i) put(guid.D4[i], 2);
    s += '}';
    return s;
}

bool IsGUIDText(std::string_view text) {
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return false;
        } else if (hexValue(text[i]) < 0) {
            return false;
        }
    }
    return true;
}

TGUID StringToGuid(std::string_view text) {
    if (!IsGUIDText(text)) throw EInvalidGuid(text);
    std::size_t pos = 1;
    auto take = [&](int digits) {
        std::uint64_t v = 0;
        for (int i = 0; i < digits; ++i) {
            if (text[pos] == '-') ++pos;
            v = v << 4 | static_cast<std::uint64_t>(hexValue(text[pos++]));
        }
        return v;
    };
    TGUID g;
    g.D1 = static_cast<std::uint32_t>(take(8));
    ++pos;
    g.D2 = static_cast<std::uint16_t>(take(4));
    ++pos;
    g.D3 = static_cast<std::uint16_t>(take(4));
    for (auto& b : g.D4) b = static_cast<std::uint8_t>(take(2));
    return g;
}

}  // namespace vexa
