#pragma once
#include <cstdint>
#include <string>

namespace vexa {

struct TFileVersionNumbers {
    std::uint32_t Major = 0;
    std::uint32_t Minor = 0;
    std::uint32_t Release = 0;
    std::uint32_t Build = 0;
};

// The fixed file version of a program file's version block (environment references
// in the name expanded); all zero when the file has none or cannot be read.
TFileVersionNumbers GetFileVersionNumbers(const std::string& FileName);

}  // namespace vexa
