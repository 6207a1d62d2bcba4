#include "mailservice/command/MailServiceTCPServerThread.h"

#include "mailservice/command/MailServiceSession.h"
#include "mailservice/settings/CommonSettingsFactory.h"

namespace vexa {

std::unique_ptr<TCustomServerSessionImpl> TVEXA_MailService_TCPServerThread::CreateSession(TFrameIO& aIOHandler) {
    return std::make_unique<TVEXA_MailService_Session>(this, aIOHandler);
}

std::uint16_t TVEXA_MailService_TCPServerThread::GetDefaultPort() {
    return static_cast<std::uint16_t>(MailService_Common_Settings(true)->GetRemoteServicePort());
}

}  // namespace vexa
