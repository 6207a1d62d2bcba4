#pragma once
#include <optional>
#include <string>

#include "platform/eventlog/EventLog.h"
#include "platform/service/ChildExits.h"

namespace vexa {

// The entry a worker writes when its service's program has ended without being
// stopped by the guardian: how it ended and the last lines it wrote to stderr (at most
// StderrTailBytes, from the service's stderr file), so that a program that fails at
// start says why; where that file could not be kept (something else lies in its place),
// the entry says so and why instead. The exit is unknown (nullopt) for a program an
// earlier guardian run started: that one is not this process's child.
struct TGuardianServiceEnd {
    static constexpr std::size_t StderrTailBytes = 4096;

    platform::EventType Type = platform::EventType::Error;
    std::string Text;

    static TGuardianServiceEnd Of(const std::string& aServiceName, const std::optional<platform::ExitStatus>& aExit);
};

}  // namespace vexa
