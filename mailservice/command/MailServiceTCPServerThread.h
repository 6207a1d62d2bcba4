#pragma once
#include "framework/net/CommandServer.h"
#include "framework/net/TCPServerThread.h"
#include "framework/net/ThreadShare.h"

namespace vexa {

// The mail service's command server: listens on the common settings' RemoteServicePort
// (read once, when the listener is first set up) and serves mail-service sessions.
// The service start makes it with std::make_shared, starts it before the main threads
// and ends it with Stop.
class TVEXA_MailService_TCPServerThread : public TCustomTCPServerThread {
public:
    using TCustomTCPServerThread::TCustomTCPServerThread;

    // Threads that commands attaching to a database may hold at once: half of them, so
    // the other half serves everything else while databases do not answer.
    static constexpr std::size_t DatabaseCommandThreads = TCommandServer::MaxConnectionThreads / 2;

protected:
    std::unique_ptr<TCustomServerSessionImpl> CreateSession(TFrameIO& aIOHandler) override;
    // RemoteServicePort; a value that is no TCP port (0, beyond 65535) is logged and the
    // default port serves.
    std::uint16_t GetDefaultPort() override;

private:
    TThreadShare FDatabaseShare{DatabaseCommandThreads};
};

}  // namespace vexa
