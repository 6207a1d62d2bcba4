#include "framework/version/ElfSection.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace vexa::version {

namespace {

// Reads the file's bytes at [offset, offset + size); raises on a short read.
class ElfFile {
public:
    explicit ElfFile(const std::string& name) : in_(name, std::ios::binary) {
        if (!in_) throw ElfFileError(errno ? errno : ENOENT);
        in_.seekg(0, std::ios::end);
        size_ = static_cast<std::uint64_t>(in_.tellg());
    }
    std::string read(std::uint64_t offset, std::uint64_t size) {
        if (offset > size_ || size > size_ - offset) throw ElfFileError(ENOEXEC);
        std::string buf(static_cast<std::size_t>(size), '\0');
        in_.seekg(static_cast<std::streamoff>(offset));
        if (size && !in_.read(buf.data(), static_cast<std::streamsize>(size))) throw ElfFileError(EIO);
        return buf;
    }
    std::uint64_t size() const { return size_; }

private:
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

struct Decoder {
    bool little;
    bool is64;
    std::uint64_t u(const std::string& b, std::size_t at, std::size_t width) const {
        if (at + width > b.size()) throw ElfFileError(ENOEXEC);
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const auto byte = static_cast<unsigned char>(b[at + (little ? i : width - 1 - i)]);
            v |= static_cast<std::uint64_t>(byte) << (8 * i);
        }
        return v;
    }
    std::uint64_t word(const std::string& b, std::size_t at) const { return u(b, at, is64 ? 8 : 4); }
};

struct SectionHeader {
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t link = 0;
};

constexpr std::uint32_t kShtNobits = 8;
constexpr std::uint16_t kShnXindex = 0xFFFF;

}  // namespace

std::optional<std::string> readElfSection(const std::string& fileName, const std::string& sectionName) {
    ElfFile f(fileName);
    if (f.size() < 16) throw ElfFileError(ENOEXEC);
    const std::string ident = f.read(0, 16);
    if (std::memcmp(ident.data(), "\x7f" "ELF", 4) != 0) throw ElfFileError(ENOEXEC);
    const int cls = ident[4], data = ident[5];
    if ((cls != 1 && cls != 2) || (data != 1 && data != 2)) throw ElfFileError(ENOEXEC);
    const Decoder d{data == 1, cls == 2};

    const std::string eh = f.read(0, d.is64 ? 64 : 52);
    const std::uint64_t shoff = d.word(eh, d.is64 ? 0x28 : 0x20);
    const std::size_t shentsize = d.u(eh, d.is64 ? 0x3A : 0x2E, 2);
    std::uint64_t shnum = d.u(eh, d.is64 ? 0x3C : 0x30, 2);
    std::uint64_t shstrndx = d.u(eh, d.is64 ? 0x3E : 0x32, 2);
    if (shoff == 0) return std::nullopt;  // no section headers at all
    if (shentsize < (d.is64 ? 64u : 40u)) throw ElfFileError(ENOEXEC);

    auto header = [&](std::uint64_t index) {
        const std::string h = f.read(shoff + index * shentsize, shentsize);
        SectionHeader s;
        s.name = static_cast<std::uint32_t>(d.u(h, 0, 4));
        s.type = static_cast<std::uint32_t>(d.u(h, 4, 4));
        s.offset = d.word(h, d.is64 ? 0x18 : 0x10);
        s.size = d.word(h, d.is64 ? 0x20 : 0x14);
        s.link = static_cast<std::uint32_t>(d.u(h, d.is64 ? 0x28 : 0x18, 4));
        return s;
    };

    // Large section counts live in the first section header.
    if (shnum == 0 || shstrndx == kShnXindex) {
        const SectionHeader first = header(0);
        if (shnum == 0) shnum = first.size;
        if (shstrndx == kShnXindex) shstrndx = first.link;
    }
    if (shnum > (f.size() / shentsize) || shstrndx >= shnum) throw ElfFileError(ENOEXEC);

    const SectionHeader strtab = header(shstrndx);
    const std::string names = f.read(strtab.offset, strtab.size);
    for (std::uint64_t i = 0; i < shnum; ++i) {
        const SectionHeader s = header(i);
        if (s.name >= names.size()) continue;
        const char* n = names.c_str() + s.name;
        if (sectionName != std::string(n, strnlen(n, names.size() - s.name))) continue;
        if (s.type == kShtNobits || s.size == 0) return std::nullopt;
        return f.read(s.offset, s.size);
    }
    return std::nullopt;
}

}  // namespace vexa::version
