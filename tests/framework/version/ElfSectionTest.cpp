// The section reader against files that claim more than they hold: huge section counts,
// name tables and sections in sparse files, headers outside the file, and things that are
// no file at all. Whatever a file claims, finding the version block costs a few bounded
// reads.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "framework/version/ElfSection.h"
#include "framework/version/VersionBlock.h"
#include "tests/support/TempDir.h"

namespace vexa::version {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string le(std::uint64_t v, int width) {
    std::string out;
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

// A little-endian ELF64 file header with its section header table at shoff.
std::string fileHeader(std::uint64_t shoff, std::uint64_t shnum, std::uint64_t shstrndx,
                       std::uint64_t shentsize = 64) {
    std::string h = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(9, '\0');
    h += le(1, 2) + le(62, 2) + le(1, 4);      // relocatable, x86-64, version 1
    h += le(0, 8) + le(0, 8) + le(shoff, 8);   // entry, program headers, section headers
    h += le(0, 4) + le(64, 2) + le(56, 2) + le(0, 2);
    h += le(shentsize, 2) + le(shnum, 2) + le(shstrndx, 2);
    return h;
}

std::string sectionHeader(std::uint32_t name, std::uint32_t type, std::uint64_t offset, std::uint64_t size,
                          std::uint32_t link = 0) {
    return le(name, 4) + le(type, 4) + le(0, 8) + le(0, 8) + le(offset, 8) + le(size, 8) + le(link, 4) +
           le(0, 4) + le(1, 8) + le(0, 8);
}

// Writes bytes at an offset of a file that may be left sparse.
void putAt(const fs::path& file, std::uint64_t offset, const std::string& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << file;
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

void sizeTo(const fs::path& file, std::uint64_t size) {
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(size)), 0) << file;
}

constexpr std::uint32_t kProgBits = 1;
constexpr std::uint32_t kStrTab = 3;
const std::string kNames = std::string("\0.shstrtab\0.vexa_version\0", 25);
constexpr std::uint32_t kVersionName = 11;  // where ".vexa_version" starts in kNames
constexpr std::uint64_t kNamesAt = 64, kBlockAt = 256, kHeadersAt = 4096;

std::string versionBlock() { return buildBlock({3, 1, 4, 1}, {1, 0, 0, 0}, {{"FileVersion", "3.1.4.1"}}); }

// A well-formed file with `count` section headers: the names in header 1, the version
// block in the last one, empty sections between. With countInFirst the count is given
// the way large files give it, in header 0.
void writeValidFile(const fs::path& file, std::uint64_t count, bool countInFirst = false) {
    std::string headers = sectionHeader(0, 0, 0, countInFirst ? count : 0);
    headers += sectionHeader(1, kStrTab, kNamesAt, kNames.size());
    for (std::uint64_t i = 2; i + 1 < count; ++i) headers += sectionHeader(0, kProgBits, 0, 0);
    headers += sectionHeader(kVersionName, kProgBits, kBlockAt, versionBlock().size());
    putAt(file, 0, fileHeader(kHeadersAt, countInFirst ? 0 : count, 1));
    putAt(file, kNamesAt, kNames);
    putAt(file, kBlockAt, versionBlock());
    putAt(file, kHeadersAt, headers);
}

long peakRssKb() {
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int errorOf(const fs::path& file) {
    try {
        readElfSection(file.string(), kSectionName);
    } catch (const ElfFileError& e) {
        return e.code;
    }
    return 0;
}

TEST(ElfSection, TakesAsManyHeadersAsTheLimitAllowsAndNoMore) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::uint64_t count;
        bool countInFirst;
        bool found;
    } cases[] = {
        {"five", 5, false, true},
        {"the limit in the file header", kMaxElfSections, false, true},
        {"the limit in header 0", kMaxElfSections, true, true},
        {"one beyond the limit", kMaxElfSections + 1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / (std::string(c.name) + ".o");
        writeValidFile(file, c.count, c.countInFirst);
        const auto section = readElfSection(file.string(), kSectionName);
        ASSERT_EQ(section.has_value(), c.found);
        if (!c.found) continue;
        const auto block = findBlock(*section);
        ASSERT_TRUE(block);
        EXPECT_EQ(block->fileVersion, (FixedVersion{3, 1, 4, 1}));
    }
}

// Files as a hostile member of the service group would put them beside a program: each
// claims far more than a version block needs and is refused as one without a version,
// at once and without taking memory by what it claims.
TEST(ElfSection, AFileThatClaimsTooMuchIsRefusedAtOnceAndCheaply) {
    test::TempDir dir;
    constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;
    struct Case {
        const char* name;
        std::uint64_t size;
        void (*craft)(const fs::path& file, std::uint64_t size);
    } cases[] = {
        {"1 GiB whose header 0 counts every header it could hold", GiB,
         [](const fs::path& f, std::uint64_t size) {
             putAt(f, 0, fileHeader(kHeadersAt, 0, 1));
             putAt(f, kNamesAt, std::string("\0.vexa_version\0\0", 16));
             putAt(f, kHeadersAt, sectionHeader(0, 0, 0, (size - kHeadersAt) / 64 - 1) +
                                      sectionHeader(0, kStrTab, kNamesAt, 16));
         }},
        {"64 GiB the same way", 64 * GiB,
         [](const fs::path& f, std::uint64_t size) {
             putAt(f, 0, fileHeader(kHeadersAt, 0, 1));
             putAt(f, kHeadersAt, sectionHeader(0, 0, 0, (size - kHeadersAt) / 64 - 1) +
                                      sectionHeader(0, kStrTab, kNamesAt, 16));
         }},
        {"names that claim the whole 512 MiB", GiB / 2,
         [](const fs::path& f, std::uint64_t size) {
             putAt(f, 0, fileHeader(kHeadersAt, 2, 1));
             putAt(f, kHeadersAt, sectionHeader(0, 0, 0, 0) + sectionHeader(0, kStrTab, 0, size));
         }},
        {"a version section one byte over 1 MiB", 4 * kMaxElfSectionBytes,
         [](const fs::path& f, std::uint64_t) {
             putAt(f, 0, fileHeader(kHeadersAt, 3, 1));
             putAt(f, kNamesAt, kNames);
             putAt(f, kHeadersAt, sectionHeader(0, 0, 0, 0) + sectionHeader(1, kStrTab, kNamesAt, kNames.size()) +
                                      sectionHeader(kVersionName, kProgBits, kBlockAt, kMaxElfSectionBytes + 1));
         }},
        {"fewer but larger headers, more bytes than the limit's", 64 * 1024 * 1024,
         [](const fs::path& f, std::uint64_t) {
             const std::string wide = sectionHeader(1, kStrTab, kNamesAt, kNames.size()) + std::string(64, '\0');
             putAt(f, 0, fileHeader(kHeadersAt, 40000, 1, 128));
             putAt(f, kNamesAt, kNames);
             putAt(f, kHeadersAt + 128, wide);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "crafted.upd";
        fs::remove(file);
        c.craft(file, c.size);
        sizeTo(file, c.size);
        const long rssBefore = peakRssKb();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(readElfSection(file.string(), kSectionName).has_value());
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_LT(peakRssKb() - rssBefore, 50 * 1024) << "kB more at the peak";
    }
}

TEST(ElfSection, NamesAndSectionsOfExactlyTheLimitAreRead) {
    test::TempDir dir;
    const fs::path file = dir / "limits.o";
    // A name table of 1 MiB whose entries have no end but the table's, pointed at by
    // every header: the names are compared no further than the wanted one.
    const std::uint64_t namesAt = kHeadersAt + kMaxElfSections * 64;
    const std::uint64_t sectionAt = namesAt + kMaxElfSectionBytes;
    std::string headers = sectionHeader(0, 0, 0, 0) + sectionHeader(0, kStrTab, namesAt, kMaxElfSectionBytes);
    for (std::uint64_t i = 2; i + 1 < kMaxElfSections; ++i) headers += sectionHeader(0, kProgBits, 0, 0);
    headers += sectionHeader(kMaxElfSectionBytes - 13, kProgBits, sectionAt, kMaxElfSectionBytes);
    putAt(file, 0, fileHeader(kHeadersAt, kMaxElfSections, 1));
    putAt(file, kHeadersAt, headers);
    putAt(file, namesAt, std::string(kMaxElfSectionBytes - 13, 'x') + ".vexa_version");
    putAt(file, sectionAt, versionBlock());
    sizeTo(file, sectionAt + kMaxElfSectionBytes);

    const auto start = std::chrono::steady_clock::now();
    const auto section = readElfSection(file.string(), kSectionName);
    // Names compared to their end would take minutes here; a generous bound still tells.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ASSERT_TRUE(section);
    EXPECT_EQ(section->size(), kMaxElfSectionBytes);
    const auto block = findBlock(*section);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->fileVersion, (FixedVersion{3, 1, 4, 1}));
}

// Headers that point outside the file are damage, not a missing section; anything but a
// regular file is never waited on.
TEST(ElfSection, DamageAndThingsThatAreNoFileRaise) {
    test::TempDir dir;
    const fs::path shortTable = dir / "short-table.o";
    putAt(shortTable, 0, fileHeader(kHeadersAt, 100, 1));
    putAt(shortTable, kHeadersAt, sectionHeader(0, 0, 0, 0) + sectionHeader(1, kStrTab, kNamesAt, 25));
    const fs::path namesOutside = dir / "names-outside.o";
    putAt(namesOutside, 0, fileHeader(kHeadersAt, 2, 1));
    putAt(namesOutside, kHeadersAt, sectionHeader(0, 0, 0, 0) + sectionHeader(1, kStrTab, 1 << 20, 25));
    const fs::path sectionOutside = dir / "section-outside.o";
    putAt(sectionOutside, 0, fileHeader(kHeadersAt, 3, 1));
    putAt(sectionOutside, kNamesAt, kNames);
    putAt(sectionOutside, kHeadersAt, sectionHeader(0, 0, 0, 0) + sectionHeader(1, kStrTab, kNamesAt, kNames.size()) +
                                          sectionHeader(kVersionName, kProgBits, 1 << 20, 64));
    const fs::path truncatedHeader = dir / "truncated.o";
    putAt(truncatedHeader, 0, fileHeader(kHeadersAt, 2, 1).substr(0, 40));
    const fs::path fifo = dir / "fifo.upd";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        fs::path file;
        int code;
    } cases[] = {
        {shortTable, ENOEXEC}, {namesOutside, ENOEXEC}, {sectionOutside, ENOEXEC}, {truncatedHeader, ENOEXEC},
        {fifo, ENOEXEC},       {dir.path(), EISDIR},    {dir / "missing", ENOENT},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(c.file), c.code) << c.file;
}

}  // namespace
}  // namespace vexa::version
