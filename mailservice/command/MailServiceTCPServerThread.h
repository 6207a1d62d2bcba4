#pragma once
#include "framework/net/TCPServerThread.h"

namespace vexa {

// The mail service's command server: listens on the common settings' RemoteServicePort
// (read once, when the listener is first set up) and serves mail-service sessions.
// The service start makes it with std::make_shared, starts it before the main threads
// and ends it with Stop.
class TVEXA_MailService_TCPServerThread : public TCustomTCPServerThread {
public:
    using TCustomTCPServerThread::TCustomTCPServerThread;

protected:
    std::unique_ptr<TCustomServerSessionImpl> CreateSession(TFrameIO& aIOHandler) override;
    std::uint16_t GetDefaultPort() override;
};

}  // namespace vexa
