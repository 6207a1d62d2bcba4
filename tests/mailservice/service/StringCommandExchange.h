#pragma once
// One exchange of a command that takes a single string argument, on a fresh connection to
// the running program's command port: the tests that give the service settings over the
// wire read its answer as a peer would.
#include <chrono>
#include <cstdint>
#include <string>

namespace vexa::test {

struct CommandReply {
    std::int64_t code = 0;  // 0: the handshake or the acknowledgement failed
    bool flag = false;      // reply 3's boolean
    std::string message;    // reply 7's text
};

CommandReply exchangeStringCommand(std::uint16_t aPort, std::int64_t aCommand, const std::string& aArgument,
                                   std::chrono::milliseconds aReadTimeout);

}  // namespace vexa::test
