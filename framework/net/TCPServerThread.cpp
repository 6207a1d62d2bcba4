/*
 * Keeps a command server listening for as long as its service thread runs. Execute counts ticks
 * and calls ActivateServer at intervals; that creates the listener at the first check and tries to
 * activate it whenever it is not active. The listener's callbacks lead back into the virtual
 * Server methods, and each exchange goes to a fresh session. FLock guards the listener pointer,
 * the last error and the wait between ticks, while the port has a lock of its own.
 */
#include "framework/net/TCPServerThread.h"

#include "framework/threads/DebugTrace.h"

namespace vexa {

TCustomTCPServerThread::TCustomTCPServerThread(platform::Service* aService) : TVEXA_Service_Thread(aService) {}

// Runs after the thread has finished (a running thread keeps itself alive), so the
// listener is already off; its destructor closes anything left.
TCustomTCPServerThread::~TCustomTCPServerThread() = default;

void TCustomTCPServerThread::SetTiming(Ms aTick, int aTicksPerCheck) {
    FTick = aTick;
    FTicksPerCheck = aTicksPerCheck < 1 ? 1 : aTicksPerCheck;
}

bool TCustomTCPServerThread::Stop(Ms aLimit) {
    Terminate();
    return WaitFor(aLimit);
}

std::uint16_t TCustomTCPServerThread::Port() {
    // A separate lock, because ActivateServer calls Port while it holds FLock, and a std::mutex
    // must not be locked twice by one thread.
    std::lock_guard lock(FPortLock);
    if (!FPortKnown) {
        FPort = GetDefaultPort();
        FPortKnown = true;
    }
    return FPort;
}

std::uint16_t TCustomTCPServerThread::BoundPort() const {
    std::lock_guard lock(FLock);
    return FTCPServer ? FTCPServer->BoundPort() : 0;
}

bool TCustomTCPServerThread::Listening() const {
    std::lock_guard lock(FLock);
    return FTCPServer && FTCPServer->Active();
}

std::size_t TCustomTCPServerThread::ConnectionThreadsStarted() const {
    std::lock_guard lock(FLock);
    return FTCPServer ? FTCPServer->ThreadsStarted() : 0;
}

std::string TCustomTCPServerThread::LastActivationError() const {
    std::lock_guard lock(FLock);
    return FLastActivationError;
}

std::unique_ptr<TCustomServerSessionImpl> TCustomTCPServerThread::CreateSession(TFrameIO& aIOHandler) {
    return std::make_unique<TCustomServerSessionImpl>(this, aIOHandler);
}

void TCustomTCPServerThread::ServerExecute(TFrameIO& aIOHandler) {
    auto session = CreateSession(aIOHandler);
    session->HandleContext();
}

void TCustomTCPServerThread::ServerConnect(const std::string& aPeer) { DebugTrace("Connect to " + aPeer); }

void TCustomTCPServerThread::ServerDisconnect(const std::string& aPeer) { DebugTrace("Disconnect " + aPeer); }

void TCustomTCPServerThread::ServerRefused(const std::string& aReason, std::size_t aRefused) {
    EventLog_Error("Command server",
                   "The command server closed connections it could not serve; it goes on serving the others.",
                   aReason + " (connections closed unserved since the last entry: " + std::to_string(aRefused) +
                       ")");
}

void TCustomTCPServerThread::ServerAcceptFailed(const std::string& aReason) {
    EventLog_Error("Command server",
                   "The command server cannot take new connections for now; it tries again shortly and goes on "
                   "serving the others.",
                   aReason);
}

void TCustomTCPServerThread::TerminatedSet() {
    // Holding FLock here keeps the notification from falling between Execute's test of Terminated
    // and its sleep, where it would be lost and the thread would sleep out the tick.
    std::lock_guard lock(FLock);
    FWake.notify_all();
}

void TCustomTCPServerThread::ActivateServer() {
    TCommandServer* server;
    {
        std::lock_guard lock(FLock);
        if (!FTCPServer) {
            FTCPServer = std::make_unique<TCommandServer>(Port(), [this](TFrameIO& io) { ServerExecute(io); });
            FTCPServer->SetReadTimeout(FReadTimeout);
            FTCPServer->OnConnect = [this](const std::string& peer) { ServerConnect(peer); };
            FTCPServer->OnDisconnect = [this](const std::string& peer) { ServerDisconnect(peer); };
            FTCPServer->OnRefused = [this](const std::string& reason, std::size_t refused) {
                ServerRefused(reason, refused);
            };
            FTCPServer->OnAcceptFailed = [this](const std::string& reason) { ServerAcceptFailed(reason); };
        }
        // The raw pointer stays valid once the lock is released, since FTCPServer is set once and
        // not replaced before destruction. Activation then runs unlocked, and the state getters
        // need not wait for it.
        server = FTCPServer.get();
    }
    if (server->Active()) return;
    std::string error;
    try {
        server->Activate();
    } catch (const std::exception& e) {
        error = e.what();
    }
    bool logIt = false;
    {
        std::lock_guard lock(FLock);
        // A success stores the empty text, so the same failure in a later spell is logged again; a
        // message that changes within one spell is logged too.
        logIt = !error.empty() && error != FLastActivationError;
        FLastActivationError = error;
    }
    // A busy port is told once per failure spell, then tried again at every check.
    if (logIt)
        EventLog_Error("Command server", "The command server cannot listen yet; it tries again at the next check.",
                       error);
}

void TCustomTCPServerThread::Execute() {
    int counter = 0;
    while (!Terminated()) {
        // The count is raised before the wait: with 10 ticks of 1000 ms the tenth pass makes the
        // first check, after nine waits.
        if (++counter >= FTicksPerCheck) {
            counter = 0;
            ActivateServer();
        }
        std::unique_lock lock(FLock);
        FWake.wait_for(lock, FTick, [this] { return Terminated(); });
    }
}

void TCustomTCPServerThread::DoTerminate() {
    TCommandServer* server;
    {
        std::lock_guard lock(FLock);
        // Only the pointer is fetched under FLock; Deactivate runs outside it, so a connection
        // thread asking for BoundPort or Listening meanwhile is not held up.
        server = FTCPServer.get();
    }
    if (server) server->Deactivate();
    TVEXA_Service_Thread::DoTerminate();
}

}  // namespace vexa
