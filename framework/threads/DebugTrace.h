#pragma once
#include <string_view>

namespace vexa {

// Trace hook of the command server and the mail service; this system's programs
// produce no trace output.
inline void DebugTrace(std::string_view /*text*/) {}

}  // namespace vexa
