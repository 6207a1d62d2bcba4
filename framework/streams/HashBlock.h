#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vexa {

// The input side of the block hashes written here (HAVAL, RIPEMD-128): bytes are
// gathered into blocks of N bytes, and every block that fills up is handed to the
// hash's compression function, however the input was cut into Update calls.
template <std::size_t N>
class THashBlock {
  public:
    void Reset() {
        bytes_.fill(0);
        used_ = 0;
    }
    // Bytes waiting in the unfinished block.
    std::size_t Used() const { return used_; }

    // Appends the data; calls compress() for every block that fills up.
    template <typename Compress>
    void Feed(const void* data, std::size_t length, Compress&& compress) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        while (length > 0) {
            const std::size_t n = std::min(length, N - used_);
            std::memcpy(bytes_.data() + used_, p, n);
            used_ += n;
            p += n;
            length -= n;
            if (used_ == N) {
                compress();
                used_ = 0;
            }
        }
    }

    // The block's 32-bit word i, little-endian.
    std::uint32_t WordLE(std::size_t i) const {
        return std::uint32_t(bytes_[4 * i]) | std::uint32_t(bytes_[4 * i + 1]) << 8 |
               std::uint32_t(bytes_[4 * i + 2]) << 16 | std::uint32_t(bytes_[4 * i + 3]) << 24;
    }

  private:
    std::array<std::uint8_t, N> bytes_{};
    std::size_t used_ = 0;
};

// The words as bytes, each word little-endian: how both hashes emit their digest.
template <std::size_t Words>
std::array<std::uint8_t, 4 * Words> WordsToBytesLE(const std::array<std::uint32_t, Words>& words) {
    std::array<std::uint8_t, 4 * Words> bytes{};
    for (std::size_t i = 0; i < Words; ++i)
        for (std::size_t b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
    return bytes;
}

}  // namespace vexa
