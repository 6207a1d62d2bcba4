#pragma once
#include <cstdint>

#include "framework/net/ServerSession.h"

namespace vexa {

// One command exchange of the mail service: the handshake, the command number (always
// acknowledged with reply 1 first), the command's arguments, the operation on a fresh
// TVexaMailService and the reply. An unknown number gets reply 4 and nothing more is
// read. A failing command gets reply 7 (end-to-end text, message) and the exchange then
// raises, so the server ends that connection.
class TVEXA_MailService_Session : public TCustomServerSessionImpl {
public:
    using TCustomServerSessionImpl::TCustomServerSessionImpl;

    void HandleContext() override;

    // Whether the number is one of the service's commands.
    static bool IsKnownCommand(std::int64_t aCommand);

private:
    void RunCommand(std::int64_t aCommand);
};

}  // namespace vexa
