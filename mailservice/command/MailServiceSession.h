#pragma once
#include <cstdint>

#include "framework/net/ServerSession.h"
#include "framework/net/ThreadShare.h"

namespace vexa {

// One command exchange of the mail service: the handshake, the command number (always
// acknowledged with reply 1 first), the command's arguments, the operation on a fresh
// TVexaMailService and the reply. An unknown number gets reply 4 and nothing more is
// read. A failing command gets reply 7 (end-to-end text, message) and the exchange then
// raises, so the server ends that connection.
//
// Commands that attach to a database (15102, 15103, 15107) take a place of aDatabaseShare
// for as long as they run, when one is given; with none free they get reply 7 at once:
// a database that never answers its connect must not hold every thread of the server.
class TVEXA_MailService_Session : public TCustomServerSessionImpl {
public:
    TVEXA_MailService_Session(TVEXA_Service_Thread* aServiceThread, TFrameIO& aIOHandler,
                              TThreadShare* aDatabaseShare = nullptr)
        : TCustomServerSessionImpl(aServiceThread, aIOHandler), FDatabaseShare(aDatabaseShare) {}

    void HandleContext() override;

    // Whether the number is one of the service's commands.
    static bool IsKnownCommand(std::int64_t aCommand);

private:
    void RunCommand(std::int64_t aCommand);

    TThreadShare* FDatabaseShare;
};

}  // namespace vexa
