#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "framework/net/FrameIO.h"
#include "framework/net/TcpConnection.h"

namespace vexa {

// The TCP listener of a command server: one acceptor thread, one thread per client
// connection. A thread whose client has gone waits a while for the next connection
// (at most MaxIdleThreads do), so a client that opens a connection per command does not
// pay for a new thread each time. At most MaxConnectionThreads connection threads run: a
// connection beyond them, or one for which the system refuses a thread, is closed at once
// and the server goes on serving the others (OnRefused tells of it, once per burst).
// On a connection, Execute is called again and again (one exchange each)
// until the peer closes, a read times out or an exchange raises; the connection is then
// closed. Listens on every local address: IPv6 with IPv4 mapped where the machine has
// IPv6, else IPv4. Deactivate (and the destructor) closes the listener and every client
// socket, so blocked reads return at once, and joins all threads.
class TCommandServer {
public:
    using Ms = std::chrono::milliseconds;
    using TExecute = std::function<void(TFrameIO& aIO)>;
    using TPeerEvent = std::function<void(const std::string& aPeerAddress)>;
    // Why a connection was closed unserved, and how many were since the last call.
    using TRefusedEvent = std::function<void(const std::string& aReason, std::size_t aRefused)>;
    // Starts a connection thread running aBody; raises (std::system_error) when the
    // system has no thread to give.
    using TThreadStarter = std::function<std::thread(std::function<void()> aBody)>;

    static constexpr std::size_t MaxIdleThreads = 4;
    static constexpr Ms IdleThreadLinger{10000};
    static constexpr std::size_t MaxConnectionThreads = 256;
    // OnRefused is called at most once in this time: a burst of refused connections
    // (a flood, a task limit reached) is told once, not once per connection.
    static constexpr Ms RefusalReportInterval{60000};

    TCommandServer(std::uint16_t aDefaultPort, TExecute aExecute);
    ~TCommandServer();
    TCommandServer(const TCommandServer&) = delete;
    TCommandServer& operator=(const TCommandServer&) = delete;

    // Binds and listens (nothing when active). A port that cannot be bound raises
    // ENetworkError naming the port and the system's reason; the server stays inactive.
    void Activate();
    void Deactivate();
    bool Active() const;
    // The port listened on (the default port, or the system's choice for port 0).
    std::uint16_t BoundPort() const;
    std::uint16_t DefaultPort() const { return FDefaultPort; }
    // Connections being served now.
    std::size_t ConnectionCount() const;
    // Connection threads running now (serving or idle).
    std::size_t ThreadCount() const;
    // Connections closed unserved since the server was made.
    std::size_t RefusedCount() const;

    // Time-out of every read and write on a client connection (default 120 s): an idle
    // client is closed after it.
    void SetReadTimeout(Ms aValue) { FReadTimeout = aValue; }

    // How connection threads are started (default: a std::thread); set before Activate.
    // Tests use it to make the system's refusal happen on demand.
    void SetThreadStarter(TThreadStarter aStarter);

    TPeerEvent OnConnect;
    TPeerEvent OnDisconnect;
    // Called on the acceptor thread, without the server's lock held.
    TRefusedEvent OnRefused;

private:
    struct Client;
    struct Worker;
    struct Listener;
    void AcceptLoop(Listener& aListener);
    // Hands the client to an idle worker, or starts a new one for it; a client that gets
    // neither is closed at once and reported.
    void Dispatch(std::shared_ptr<Client> aClient);
    // Under FLock: the reason a new connection thread cannot be had, or "" once it runs
    // with the client.
    std::string StartWorker(std::shared_ptr<Client> aClient);
    // Counts a connection closed unserved and tells of it once per burst.
    void Refused(const std::string& aReason);
    // Under FLock: connection threads not yet finished.
    std::size_t RunningWorkers() const;
    void WorkerLoop(Worker& aWorker);
    void Serve(Client& aClient);
    void ReapFinished();

    std::uint16_t FDefaultPort;
    TExecute FExecute;
    Ms FReadTimeout{120000};
    mutable std::mutex FLock;
    std::unique_ptr<Listener> FListener;
    std::list<std::shared_ptr<Client>> FClients;   // being served
    std::list<std::unique_ptr<Worker>> FWorkers;   // every connection thread
    std::list<Worker*> FIdle;                       // waiting for a connection
    bool FStopping = false;
    TThreadStarter FStartThread;
    std::size_t FRefused = 0;            // under FLock
    std::size_t FRefusedUnreported = 0;  // under FLock
    std::chrono::steady_clock::time_point FLastRefusalReport{};  // under FLock
    bool FRefusalReported = false;                                // under FLock
};

}  // namespace vexa
