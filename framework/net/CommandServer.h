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
// pay for a new thread each time. On a connection, Execute is called again and again (one exchange each)
// until the peer closes, a read times out or an exchange raises; the connection is then
// closed. Listens on every local address: IPv6 with IPv4 mapped where the machine has
// IPv6, else IPv4. Deactivate (and the destructor) closes the listener and every client
// socket, so blocked reads return at once, and joins all threads.
class TCommandServer {
public:
    using Ms = std::chrono::milliseconds;
    using TExecute = std::function<void(TFrameIO& aIO)>;
    using TPeerEvent = std::function<void(const std::string& aPeerAddress)>;

    static constexpr std::size_t MaxIdleThreads = 4;
    static constexpr Ms IdleThreadLinger{10000};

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

    // Time-out of every read and write on a client connection (default 120 s): an idle
    // client is closed after it.
    void SetReadTimeout(Ms aValue) { FReadTimeout = aValue; }

    TPeerEvent OnConnect;
    TPeerEvent OnDisconnect;

private:
    struct Client;
    struct Worker;
    struct Listener;
    void AcceptLoop(Listener& aListener);
    // Hands the client to an idle worker, or starts a new one for it.
    void Dispatch(std::shared_ptr<Client> aClient);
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
};

}  // namespace vexa
