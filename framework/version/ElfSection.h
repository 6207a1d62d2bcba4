#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace vexa::version {

// What a version block may cost to find: the reader looks at most this many section
// headers and takes no section (the section names included) larger than this. A real
// program has a few dozen sections and a version block of a few hundred bytes; a file
// that claims more is refused as one without the section, so a crafted file costs
// neither time nor memory by what it claims.
inline constexpr std::uint64_t kMaxElfSections = 65535;
inline constexpr std::uint64_t kMaxElfSectionBytes = 1024 * 1024;

// Reads the bytes of a named section from an ELF file (32 or 64 bit, either byte
// order) by its section headers; the file is only read, never loaded or run. Only a
// regular file is read (links are followed): a FIFO or device is never opened for
// waiting. At most five reads, the section headers in one piece.
//
// Raises ElfFileError (errno-carrying) when the file cannot be opened or read, and with
// ENOEXEC when it is no regular ELF file or its headers point outside the file; nullopt
// when the file has no such section, the section holds no file data, or the file claims
// more sections or larger ones than the limits above.
std::optional<std::string> readElfSection(const std::string& fileName, const std::string& sectionName);

// The failure of readElfSection: the errno-style code of what went wrong.
class ElfFileError : public std::runtime_error {
public:
    explicit ElfFileError(int aCode) : std::runtime_error("ELF file error"), code(aCode) {}
    int code;
};

}  // namespace vexa::version
