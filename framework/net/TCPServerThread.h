#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "framework/net/CommandServer.h"
#include "framework/net/ServerSession.h"
#include "framework/threads/ServiceThread.h"

namespace vexa {

// The server thread of a command server: a service thread that owns the listener,
// switches it on a while after start, keeps it on, and hands every exchange to a new
// session. With the default timing the listener comes up about 9 s after Start and is
// checked every 10 s; a port that cannot be bound is logged (once per failure spell) and
// tried again at each check, so a port freed later is taken then.
//
// Use: std::make_shared<Derived>(service), Start(); Stop() (or Terminate and WaitFor)
// ends it, closing every client connection and joining their threads.
class TCustomTCPServerThread : public TVEXA_Service_Thread {
public:
    using Ms = std::chrono::milliseconds;

    explicit TCustomTCPServerThread(platform::Service* aService);
    ~TCustomTCPServerThread() override;

    // Tick of the thread's loop and the ticks per activation check (defaults 1000 ms and
    // 10). The first check comes after (aTicksPerCheck - 1) ticks. Set before Start.
    void SetTiming(Ms aTick, int aTicksPerCheck);
    // Time-out of a client connection's wait for its next exchange and of an exchange's
    // waits for its peer in all (default 120 s). Set before Start.
    void SetReadTimeout(Ms aValue) { FReadTimeout = aValue; }

    // Terminates the thread and waits for it (closing the listener and its clients);
    // true when it ended within aLimit.
    bool Stop(Ms aLimit = Ms(5000));

    // The port asked for (GetDefaultPort, fixed at the first call) and the port bound
    // now (0 while the listener is off).
    std::uint16_t Port();
    std::uint16_t BoundPort() const;
    bool Listening() const;
    // Connection threads the listener has started so far (0 before it is first up).
    std::size_t ConnectionThreadsStarted() const;
    // The message of the last failed activation; empty once the listener is up.
    std::string LastActivationError() const;

protected:
    // The session of one exchange; the base's checks only the signature.
    virtual std::unique_ptr<TCustomServerSessionImpl> CreateSession(TFrameIO& aIOHandler);
    virtual std::uint16_t GetDefaultPort() { return 0; }
    // One exchange: a new session, its HandleContext, released. An exception ends the
    // client's connection.
    virtual void ServerExecute(TFrameIO& aIOHandler);
    virtual void ServerConnect(const std::string& aPeer);
    virtual void ServerDisconnect(const std::string& aPeer);
    // Connections closed unserved (no thread for them): an error entry with the count
    // since the last one; the first of a burst at once, the rest when it is over.
    virtual void ServerRefused(const std::string& aReason, std::size_t aRefused);
    // No descriptor or memory for a new connection: one error entry per spell.
    virtual void ServerAcceptFailed(const std::string& aReason);

    void Execute() override;
    void DoTerminate() override;
    void TerminatedSet() override;

private:
    void ActivateServer();

    Ms FTick{1000};
    int FTicksPerCheck = 10;
    Ms FReadTimeout{120000};
    std::mutex FPortLock;
    bool FPortKnown = false;
    std::uint16_t FPort = 0;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::unique_ptr<TCommandServer> FTCPServer;
    std::string FLastActivationError;
};

}  // namespace vexa
