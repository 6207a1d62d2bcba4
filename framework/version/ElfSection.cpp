#include "framework/version/ElfSection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/service/FileDescriptor.h"

namespace vexa::version {

namespace {

// The file, opened once and read by offset through its descriptor. Every read is held
// against the file's size before anything is allocated for it.
class ElfFile {
public:
    explicit ElfFile(const std::string& name) : fd_(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        if (!fd_.valid()) throw ElfFileError(errno);
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) throw ElfFileError(errno);
        if (S_ISDIR(st.st_mode)) throw ElfFileError(EISDIR);
        // A FIFO or device holds no program, and reading it could wait for ever.
        if (!S_ISREG(st.st_mode)) throw ElfFileError(ENOEXEC);
        size_ = static_cast<std::uint64_t>(st.st_size);
    }

    // The bytes at [offset, offset + size); ENOEXEC when they lie outside the file.
    std::string read(std::uint64_t offset, std::uint64_t size) const {
        if (offset > size_ || size > size_ - offset) throw ElfFileError(ENOEXEC);
        std::string buf(static_cast<std::size_t>(size), '\0');
        std::size_t done = 0;
        while (done < buf.size()) {
            const ssize_t n = ::pread(fd_.get(), buf.data() + done, buf.size() - done,
                                      static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw ElfFileError(errno);
            if (n == 0) throw ElfFileError(ENOEXEC);  // cut short since it was opened
            done += static_cast<std::size_t>(n);
        }
        return buf;
    }

    std::uint64_t size() const { return size_; }

private:
    platform::FileDescriptor fd_;
    std::uint64_t size_ = 0;
};

struct Decoder {
    bool little;
    bool is64;
    std::uint64_t u(std::string_view b, std::size_t at, std::size_t width) const {
        if (at > b.size() || width > b.size() - at) throw ElfFileError(ENOEXEC);
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const auto byte = static_cast<unsigned char>(b[at + (little ? i : width - 1 - i)]);
            v |= static_cast<std::uint64_t>(byte) << (8 * i);
        }
        return v;
    }
    std::uint64_t word(std::string_view b, std::size_t at) const { return u(b, at, is64 ? 8 : 4); }
};

struct SectionHeader {
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t link = 0;
};

SectionHeader decodeHeader(const Decoder& d, std::string_view h) {
    SectionHeader s;
    s.name = static_cast<std::uint32_t>(d.u(h, 0, 4));
    s.type = static_cast<std::uint32_t>(d.u(h, 4, 4));
    s.offset = d.word(h, d.is64 ? 0x18 : 0x10);
    s.size = d.word(h, d.is64 ? 0x20 : 0x14);
    s.link = static_cast<std::uint32_t>(d.u(h, d.is64 ? 0x28 : 0x18, 4));
    return s;
}

// The name at `at` in the section name table is exactly `wanted` (ended by a NUL or by
// the table's end). Compares no more than the wanted name's length, however long the
// table's entries are.
bool nameIs(std::string_view names, std::uint32_t at, std::string_view wanted) {
    if (at >= names.size()) return false;
    const std::string_view rest = names.substr(at);
    if (rest.substr(0, wanted.size()) != wanted) return false;
    return rest.size() == wanted.size() || rest[wanted.size()] == '\0';
}

constexpr std::uint32_t kShtNobits = 8;
constexpr std::uint16_t kShnXindex = 0xFFFF;

}  // namespace

std::optional<std::string> readElfSection(const std::string& fileName, const std::string& sectionName) {
    ElfFile f(fileName);
    // The identification and the file header in one read (a 32-bit header is shorter).
    const std::string eh = f.read(0, std::min<std::uint64_t>(f.size(), 64));
    if (eh.size() < 16 || std::memcmp(eh.data(), "\x7f" "ELF", 4) != 0) throw ElfFileError(ENOEXEC);
    const int cls = eh[4], data = eh[5];
    if ((cls != 1 && cls != 2) || (data != 1 && data != 2)) throw ElfFileError(ENOEXEC);
    const Decoder d{data == 1, cls == 2};
    if (eh.size() < (d.is64 ? 64u : 52u)) throw ElfFileError(ENOEXEC);

    const std::uint64_t shoff = d.word(eh, d.is64 ? 0x28 : 0x20);
    const std::uint64_t shentsize = d.u(eh, d.is64 ? 0x3A : 0x2E, 2);
    std::uint64_t shnum = d.u(eh, d.is64 ? 0x3C : 0x30, 2);
    std::uint64_t shstrndx = d.u(eh, d.is64 ? 0x3E : 0x32, 2);
    if (shoff == 0) return std::nullopt;  // no section headers at all
    const std::uint64_t standardEntry = d.is64 ? 64 : 40;
    if (shentsize < standardEntry) throw ElfFileError(ENOEXEC);

    // Large section counts live in the first section header.
    if (shnum == 0 || shstrndx == kShnXindex) {
        const SectionHeader first = decodeHeader(d, f.read(shoff, shentsize));
        if (shnum == 0) shnum = first.size;
        if (shstrndx == kShnXindex) shstrndx = first.link;
    }
    // No more headers than the limit, nor more bytes than that many of the usual size.
    if (shnum > kMaxElfSections || shnum * shentsize > kMaxElfSections * standardEntry) return std::nullopt;
    if (shstrndx >= shnum) throw ElfFileError(ENOEXEC);

    const std::string table = f.read(shoff, shnum * shentsize);
    auto header = [&](std::uint64_t index) {
        return decodeHeader(d, std::string_view(table).substr(index * shentsize, shentsize));
    };
    const SectionHeader strtab = header(shstrndx);
    if (strtab.size > kMaxElfSectionBytes) return std::nullopt;
    const std::string names = f.read(strtab.offset, strtab.size);
    for (std::uint64_t i = 0; i < shnum; ++i) {
        const SectionHeader s = header(i);
        if (!nameIs(names, s.name, sectionName)) continue;
        if (s.type == kShtNobits || s.size == 0 || s.size > kMaxElfSectionBytes) return std::nullopt;
        return f.read(s.offset, s.size);
    }
    return std::nullopt;
}

}  // namespace vexa::version
