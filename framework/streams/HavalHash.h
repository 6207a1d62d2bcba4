#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "framework/streams/HashBlock.h"

namespace vexa {

// HAVAL with 5 passes and a 256-bit digest (Zheng, Pieprzyk, Seberry, AUSCRYPT'92),
// digest bytes as the reference implementation emits them (words little-endian).
class THaval256Pass5 {
  public:
    THaval256Pass5() { Init(); }
    void Init();
    void Update(const void* data, std::size_t length);
    std::array<std::uint8_t, 32> Final();

  private:
    void compress();

    std::array<std::uint32_t, 8> state_{};
    THashBlock<128> block_;
    std::uint64_t bitCount_ = 0;
};

}  // namespace vexa
