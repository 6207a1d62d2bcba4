#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "framework/streams/HashBlock.h"

namespace vexa {

// RIPEMD-128 (Dobbertin, Bosselaers, Preneel, 1996): 128-bit digest, bytes little-endian.
class TRipemd128 {
  public:
    TRipemd128() { Init(); }
    void Init();
    void Update(const void* data, std::size_t length);
    std::array<std::uint8_t, 16> Final();

  private:
    void compress();

    std::array<std::uint32_t, 4> state_{};
    THashBlock<64> block_;
    std::uint64_t byteCount_ = 0;
};

}  // namespace vexa
