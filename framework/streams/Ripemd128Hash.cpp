#include "framework/streams/Ripemd128Hash.h"

#include <algorithm>
#include <cstring>

namespace vexa {

namespace {

using u32 = std::uint32_t;

constexpr u32 rotl(u32 x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Selection functions; the left line uses them in order 0..3, the right one 3..0.
u32 f(int round, u32 x, u32 y, u32 z) {
    switch (round) {
        case 0:
            return x ^ y ^ z;
        case 1:
            return (x & y) | (~x & z);
        case 2:
            return (x | ~y) ^ z;
        default:
            return (x & z) | (y & ~z);
    }
}

constexpr std::uint8_t kWordLeft[64] = {0, 1,  2,  3,  4,  5,  6,  7, 8,  9, 10, 11, 12, 13, 14, 15,
                                        7, 4,  13, 1,  10, 6,  15, 3, 12, 0, 9,  5,  2,  14, 11, 8,
                                        3, 10, 14, 4,  9,  15, 8,  1, 2,  7, 0,  6,  13, 11, 5,  12,
                                        1, 9,  11, 10, 0,  8,  12, 4, 13, 3, 7,  15, 14, 5,  6,  2};
constexpr std::uint8_t kWordRight[64] = {5,  14, 7, 0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                                         6,  11, 3, 7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                                         15, 5,  1, 3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                                         8,  6,  4, 1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
constexpr std::uint8_t kShiftLeft[64] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                                         7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                                         11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                                         11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
constexpr std::uint8_t kShiftRight[64] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                                          9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                                          9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                                          15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};
constexpr u32 kConstLeft[4] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
constexpr u32 kConstRight[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};

}  // namespace

void TRipemd128::Init() {
    state_ = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    block_.Reset();
    byteCount_ = 0;
}

void TRipemd128::compress() {
    u32 x[16];
    for (int i = 0; i < 16; ++i) x[i] = block_.WordLE(i);
    u32 al = state_[0], bl = state_[1], cl = state_[2], dl = state_[3];
    u32 ar = al, br = bl, cr = cl, dr = dl;
    for (int j = 0; j < 64; ++j) {
        const int round = j / 16;
        u32 t = rotl(al + f(round, bl, cl, dl) + x[kWordLeft[j]] + kConstLeft[round], kShiftLeft[j]);
        al = dl;
        dl = cl;
        cl = bl;
        bl = t;
        t = rotl(ar + f(3 - round, br, cr, dr) + x[kWordRight[j]] + kConstRight[round], kShiftRight[j]);
        ar = dr;
        dr = cr;
        cr = br;
        br = t;
    }
    const u32 t = state_[1] + cl + dr;
    state_[1] = state_[2] + dl + ar;
    state_[2] = state_[3] + al + br;
    state_[3] = state_[0] + bl + cr;
    state_[0] = t;
}

void TRipemd128::Update(const void* data, std::size_t length) {
    byteCount_ += length;
    block_.Feed(data, length, [this] { compress(); });
}

std::array<std::uint8_t, 16> TRipemd128::Final() {
    const std::uint64_t bits = byteCount_ << 3;
    const std::uint8_t padding[64] = {0x80};
    const std::size_t used = block_.Used();
    block_.Feed(padding, used < 56 ? 56 - used : 120 - used, [this] { compress(); });
    std::uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    block_.Feed(length, sizeof length, [this] { compress(); });
    const auto digest = WordsToBytesLE(state_);
    Init();
    return digest;
}

}  // namespace vexa
