#pragma once
#include <optional>

namespace vexa {

// The bytes a TCP socket holds that its peer has not yet acknowledged (SIOCOUTQ);
// nothing when the system does not tell. A writer waiting for room judges its peer by
// this count shrinking: readiness to write comes only once half of an autotuned send
// buffer is free, which a steady but slow reader may take far longer than any silence
// bound to bring about.
std::optional<int> SendQueueBytes(int aFd) noexcept;

}  // namespace vexa
