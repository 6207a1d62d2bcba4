#pragma once
#include <cstddef>
#include <type_traits>

namespace vexa {

// The channel's records, replies and stored settings hold their integers little-endian
// whatever the machine: read and written byte by byte.
template <typename UInt>
UInt ReadLittleEndian(const void* at) {
    static_assert(std::is_unsigned_v<UInt>);
    const auto* p = static_cast<const unsigned char*>(at);
    UInt v = 0;
    for (std::size_t i = 0; i < sizeof(UInt); ++i) v |= static_cast<UInt>(static_cast<UInt>(p[i]) << (8 * i));
    return v;
}

template <typename UInt>
void WriteLittleEndian(void* at, UInt v) {
    static_assert(std::is_unsigned_v<UInt>);
    auto* p = static_cast<unsigned char*>(at);
    for (std::size_t i = 0; i < sizeof(UInt); ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

}  // namespace vexa
