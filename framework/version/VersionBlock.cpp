#include "framework/version/VersionBlock.h"

#include <cstring>

namespace vexa::version {

namespace {

std::uint32_t get(std::string_view b, std::size_t at, std::size_t width) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < width; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
    return v;
}

void put(std::string& b, std::size_t at, std::uint32_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::optional<VersionBlock> parseBlock(std::string_view data) {
    if (data.size() < kHeaderSize || std::memcmp(data.data(), kMagic, 8) != 0) return std::nullopt;
    if (get(data, 8, 2) != kLayoutVersion) return std::nullopt;
    const std::size_t header = get(data, 10, 2);
    const std::size_t size = get(data, 12, 4);
    if (header < kHeaderSize || size < header || size > data.size()) return std::nullopt;

    VersionBlock block;
    for (std::size_t i = 0; i < 4; ++i) {
        block.fileVersion[i] = static_cast<std::uint16_t>(get(data, 16 + 2 * i, 2));
        block.productVersion[i] = static_cast<std::uint16_t>(get(data, 24 + 2 * i, 2));
    }
    std::size_t p = header;
    while (p < size) {
        const std::size_t end = data.find('\0', p);
        const std::string_view entry = data.substr(p, (end == std::string_view::npos || end > size ? size : end) - p);
        if (entry.empty()) break;  // the table's end
        const std::size_t eq = entry.find('=');
        // An entry without "=" is a name with an empty value.
        std::string key(entry.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : std::string(entry.substr(eq + 1));
        if (value.empty()) break;  // an empty value ends the walk, as in the resource format
        block.items.emplace_back(std::move(key), std::move(value));
        if (end == std::string_view::npos) break;
        p = end + 1;
    }
    return block;
}

std::optional<VersionBlock> findBlock(std::string_view sectionData) {
    for (std::size_t at = 0; at + kHeaderSize <= sectionData.size(); at += 8)
        if (auto b = parseBlock(sectionData.substr(at))) return b;
    return std::nullopt;
}

std::string buildBlock(const FixedVersion& fileVersion, const FixedVersion& productVersion,
                       const std::vector<std::pair<std::string, std::string>>& items) {
    std::string table;
    for (const auto& [k, v] : items) {
        if (v.empty()) continue;
        table += k;
        table += '=';
        table += v;
        table += '\0';
    }
    table += '\0';
    std::string b(blockSize(table.size()), '\0');
    std::memcpy(b.data(), kMagic, 8);
    put(b, 8, kLayoutVersion, 2);
    put(b, 10, kHeaderSize, 2);
    put(b, 12, static_cast<std::uint32_t>(b.size()), 4);
    for (std::size_t i = 0; i < 4; ++i) {
        put(b, 16 + 2 * i, fileVersion[i], 2);
        put(b, 24 + 2 * i, productVersion[i], 2);
    }
    std::memcpy(b.data() + kHeaderSize, table.data(), table.size());
    return b;
}

}  // namespace vexa::version
