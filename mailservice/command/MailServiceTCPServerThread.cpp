#include "mailservice/command/MailServiceTCPServerThread.h"

#include "mailservice/command/MailServiceSession.h"
#include "mailservice/settings/CommonSettings.h"
#include "mailservice/settings/CommonSettingsFactory.h"

namespace vexa {

std::unique_ptr<TCustomServerSessionImpl> TVEXA_MailService_TCPServerThread::CreateSession(TFrameIO& aIOHandler) {
    return std::make_unique<TVEXA_MailService_Session>(this, aIOHandler, &FDatabaseShare);
}

std::uint16_t TVEXA_MailService_TCPServerThread::GetDefaultPort() {
    const std::int32_t port = MailService_Common_Settings(true)->GetRemoteServicePort();
    if (port >= 1 && port <= 65535) return static_cast<std::uint16_t>(port);
    // Port 0 would have the system pick one no client knows, and a value beyond 16 bits
    // would be cut to some other port: neither is a port, so the default serves.
    constexpr std::int32_t fallback = TMailService_Common_Settings::DefaultRemoteServicePort;
    EventLog_Warning("Command server",
                     "The setting 'RemoteServicePort' holds " + std::to_string(port) +
                         ", which is no TCP port (1 to 65535); the port " + std::to_string(fallback) + " is used.",
                     "");
    return static_cast<std::uint16_t>(fallback);
}

}  // namespace vexa
