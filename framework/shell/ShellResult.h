#pragma once
#include <cerrno>
#include <cstdint>

namespace vexa {

// Result codes of the file operations in the platform's layout: 0 success, negative
// failure. A system error number n becomes 0x8007nnnn (the platform's wrapping of
// its own error numbers), which is what TToolbox::ShellErrorMessage reads back.
using HResult = std::int32_t;

inline constexpr HResult S_OK_RESULT = 0;

constexpr HResult HResultFromErrno(int aErrno) {
    return aErrno == 0 ? S_OK_RESULT
                       : static_cast<HResult>(0x80070000u | (static_cast<std::uint32_t>(aErrno) & 0xFFFFu));
}

constexpr bool Succeeded(HResult aResult) { return aResult >= 0; }
constexpr bool Failed(HResult aResult) { return aResult < 0; }

}  // namespace vexa
