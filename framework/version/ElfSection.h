#pragma once
#include <optional>
#include <stdexcept>
#include <string>

namespace vexa::version {

// Reads the bytes of a named section from an ELF file (32 or 64 bit, either byte
// order) by its section headers; the file is only read, never loaded or run.
//
// Raises ElfFileError (errno-carrying) when the file cannot be opened or read, and with
// ENOEXEC when it is no ELF file or its headers are damaged; nullopt when the file has
// no such section (or the section holds no file data).
std::optional<std::string> readElfSection(const std::string& fileName, const std::string& sectionName);

// The failure of readElfSection: the errno-style code of what went wrong.
class ElfFileError : public std::runtime_error {
public:
    explicit ElfFileError(int aCode) : std::runtime_error("ELF file error"), code(aCode) {}
    int code;
};

}  // namespace vexa::version
