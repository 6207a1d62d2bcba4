#include "framework/shell/FileOperationOptions.h"

#include <array>

namespace vexa {

namespace {
// The platform's flag value of each option, by ordinal.
constexpr std::array<std::uint32_t, FileOperationOptionCount> flagValues{
    0x40,       0x80,       0x10,       0x200,      0x2000,     0x800,      0x400,
    0x1000,     0x8,        0x4,        0x4000,     0x20000000, 0x10000,    0x20000,
    0x40000,    0x100000,   0x200000,   0x400000,   0x800000,   0x1000000,  0x2000000,
    0x4000000,  0x8000000,  0x80000,    0x10000000, 0x40000000, 0x80000000,
};
}  // namespace

std::uint32_t FileOperationFlags(Tvx_FileOperationOptions aOptions) {
    std::uint32_t flags = 0;
    for (int i = 0; i < FileOperationOptionCount; ++i)
        if ((aOptions.Mask() >> i) & 1u) flags |= flagValues[static_cast<std::size_t>(i)];
    return flags;
}

}  // namespace vexa
