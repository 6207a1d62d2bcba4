#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::version {

// The version block: what a Windows version resource carried, in an ELF section of
// its own (".vexa_version") of every program. CMake writes it (cmake/VexaVersion.cmake,
// vexa_version_block) and the version reader takes it from any ELF file without
// running it.
//
// Binary layout, all integers little-endian, no gaps:
//
//   offset size  field
//        0    8  magic "VXVERBLK"
//        8    2  layout version, 1
//       10    2  header size in bytes, 32 (the string table starts there)
//       12    4  block size in bytes (header + string table + padding)
//       16    8  fixed file version: major, minor, release, build (4 x 16 bits)
//       24    8  fixed product version: major, minor, release, build (4 x 16 bits)
//       32    -  string table: entries "Key=Value" in UTF-8, each ended by one NUL;
//                an empty entry (a lone NUL) ends the table; zero padding up to a
//                multiple of 8.
//
// The keys are the version resource's item names (CompanyName, FileDescription,
// FileVersion, InternalName, LegalCopyright, LegalTrademarks, OriginalFilename,
// ProductName, ProductVersion, Comments, or any other name without "=" or NUL).
// Reading follows the resource's rules: an entry with an empty value ends the walk
// (the resource format stored an empty value with length 0, which ended its walk too),
// which is why the generator leaves empty items out.
inline constexpr char kSectionName[] = ".vexa_version";
inline constexpr char kMagic[8] = {'V', 'X', 'V', 'E', 'R', 'B', 'L', 'K'};
inline constexpr std::uint16_t kLayoutVersion = 1;
inline constexpr std::size_t kHeaderSize = 32;

using FixedVersion = std::array<std::uint16_t, 4>;

struct VersionBlock {
    FixedVersion fileVersion{};
    FixedVersion productVersion{};
    // The string entries in table order, up to (not including) the first entry with an
    // empty value (an entry without "=" counts as one); keys as stored.
    std::vector<std::pair<std::string, std::string>> items;
};

// Parses a block at the start of data; nullopt when the magic, the layout version or
// the sizes do not fit.
std::optional<VersionBlock> parseBlock(std::string_view data);
// Finds the first block inside a section's bytes (blocks start on 8-byte boundaries).
std::optional<VersionBlock> findBlock(std::string_view sectionData);
// Builds a block (items with an empty value are left out; see above).
std::string buildBlock(const FixedVersion& fileVersion, const FixedVersion& productVersion,
                       const std::vector<std::pair<std::string, std::string>>& items);

// Compile-time builder used by the generated source of every program:
//   constexpr auto block = vexa::version::makeBlock<sizeof(kTable)>(file, product, kTable);
// where kTable is the string table literal "Key=Value\0Key=Value\0" (its own closing
// NUL is the table's empty end entry).
inline constexpr std::size_t blockSize(std::size_t tableBytes) {
    return (kHeaderSize + tableBytes + 7) / 8 * 8;
}

template <std::size_t TableBytes>
constexpr std::array<unsigned char, blockSize(TableBytes)> makeBlock(const FixedVersion& fileVersion,
                                                                      const FixedVersion& productVersion,
                                                                      const char (&table)[TableBytes]) {
    std::array<unsigned char, blockSize(TableBytes)> b{};
    for (std::size_t i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(kMagic[i]);
    auto put16 = [&b](std::size_t at, std::uint16_t v) {
        b[at] = static_cast<unsigned char>(v & 0xFF);
        b[at + 1] = static_cast<unsigned char>(v >> 8);
    };
    put16(8, kLayoutVersion);
    put16(10, static_cast<std::uint16_t>(kHeaderSize));
    const auto size = static_cast<std::uint32_t>(blockSize(TableBytes));
    for (std::size_t i = 0; i < 4; ++i) b[12 + i] = static_cast<unsigned char>((size >> (8 * i)) & 0xFF);
    for (std::size_t i = 0; i < 4; ++i) put16(16 + 2 * i, fileVersion[i]);
    for (std::size_t i = 0; i < 4; ++i) put16(24 + 2 * i, productVersion[i]);
    for (std::size_t i = 0; i < TableBytes; ++i) b[kHeaderSize + i] = static_cast<unsigned char>(table[i]);
    return b;
}

}  // namespace vexa::version
