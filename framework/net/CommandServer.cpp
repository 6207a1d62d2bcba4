#include "framework/net/CommandServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>

#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>

#include "framework/net/ComException.h"

namespace vexa {

struct TCommandServer::Client {
    std::unique_ptr<TTcpConnection> connection;
};

struct TCommandServer::Worker {
    std::thread thread;
    std::shared_ptr<Client> client;  // the connection to serve next; under FLock
    std::condition_variable wake;
    bool finished = false;  // under FLock
};

struct TCommandServer::Listener {
    std::shared_ptr<asio::io_context> context = std::make_shared<asio::io_context>();
    asio::ip::tcp::acceptor acceptor{*context};
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::uint16_t port = 0;

    ~Listener() {
        if (wakeFd >= 0) ::close(wakeFd);
    }
};

namespace {

// Opens, binds and listens; false with ec set when the family or the bind fails.
bool openAcceptor(asio::ip::tcp::acceptor& a, const asio::ip::tcp::endpoint& ep, bool dualStack,
                  std::error_code& ec) {
    a.open(ep.protocol(), ec);
    if (ec) return false;
    if (dualStack) a.set_option(asio::ip::v6_only(false), ec);
    a.set_option(asio::socket_base::reuse_address(true), ec);
    a.bind(ep, ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::error_code ignored;
        a.close(ignored);
        return false;
    }
    return true;
}

}  // namespace

TCommandServer::TCommandServer(std::uint16_t aDefaultPort, TExecute aExecute)
    : FDefaultPort(aDefaultPort),
      FExecute(std::move(aExecute)),
      FStartThread([](std::function<void()> aBody) { return std::thread(std::move(aBody)); }) {}

void TCommandServer::SetThreadStarter(TThreadStarter aStarter) {
    std::lock_guard lock(FLock);
    FStartThread = std::move(aStarter);
}

TCommandServer::~TCommandServer() { Deactivate(); }

bool TCommandServer::Active() const {
    std::lock_guard lock(FLock);
    return FListener != nullptr;
}

std::uint16_t TCommandServer::BoundPort() const {
    std::lock_guard lock(FLock);
    return FListener ? FListener->port : 0;
}

std::size_t TCommandServer::ConnectionCount() const {
    std::lock_guard lock(FLock);
    return FClients.size();
}

std::size_t TCommandServer::ThreadCount() const {
    std::lock_guard lock(FLock);
    return RunningWorkers();
}

std::size_t TCommandServer::RunningWorkers() const {
    return static_cast<std::size_t>(
        std::count_if(FWorkers.begin(), FWorkers.end(), [](const auto& w) { return !w->finished; }));
}

std::size_t TCommandServer::RefusedCount() const {
    std::lock_guard lock(FLock);
    return FRefused;
}

void TCommandServer::Activate() {
    std::lock_guard lock(FLock);
    if (FListener) return;
    FStopping = false;
    auto listener = std::make_unique<Listener>();
    std::error_code ec;
    if (!openAcceptor(listener->acceptor, {asio::ip::tcp::v6(), FDefaultPort}, true, ec)) {
        // No IPv6 on this machine (or not usable): every IPv4 address.
        const std::error_code v6error = ec;
        if (!openAcceptor(listener->acceptor, {asio::ip::tcp::v4(), FDefaultPort}, false, ec))
            throw ENetworkError("Could not bind socket to port " + std::to_string(FDefaultPort) + ": " +
                                (ec ? ec : v6error).message());
    }
    listener->acceptor.non_blocking(true, ec);
    listener->port = listener->acceptor.local_endpoint(ec).port();
    listener->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (listener->wakeFd < 0) throw ENetworkError("Could not create the listener's wake-up event");
    FListener = std::move(listener);
    // The listener lives until Deactivate has joined this thread.
    FListener->thread = std::thread([this, l = FListener.get()] { AcceptLoop(*l); });
}

void TCommandServer::Deactivate() {
    std::unique_ptr<Listener> listener;
    {
        std::lock_guard lock(FLock);
        listener = std::move(FListener);
    }
    if (listener) {
        listener->stopping.store(true);
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(listener->wakeFd, &one, sizeof one);
        if (listener->thread.joinable()) listener->thread.join();
        std::error_code ec;
        listener->acceptor.close(ec);
    }
    // No new client can come now: close every client socket, wake the idle threads and
    // wait for all of them.
    std::list<std::unique_ptr<Worker>> workers;
    {
        std::lock_guard lock(FLock);
        FStopping = true;
        for (auto& c : FClients) c->connection->Abort();
        for (auto* w : FIdle) w->wake.notify_one();
        workers.swap(FWorkers);
    }
    for (auto& w : workers)
        if (w->thread.joinable()) w->thread.join();
}

void TCommandServer::ReapFinished() {
    std::list<std::unique_ptr<Worker>> done;
    {
        std::lock_guard lock(FLock);
        for (auto it = FWorkers.begin(); it != FWorkers.end();) {
            if ((*it)->finished) {
                done.push_back(std::move(*it));
                it = FWorkers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& w : done)
        if (w->thread.joinable()) w->thread.join();
}

void TCommandServer::AcceptLoop(Listener& aListener) {
    Listener* listener = &aListener;
    while (!listener->stopping.load()) {
        pollfd fds[2] = {{listener->acceptor.native_handle(), POLLIN, 0}, {listener->wakeFd, POLLIN, 0}};
        const int rc = ::poll(fds, 2, 1000);
        ReapFinished();
        if (rc < 0 && errno != EINTR) break;
        if (rc <= 0 || listener->stopping.load() || !(fds[0].revents & POLLIN)) continue;
        std::error_code ec;
        asio::ip::tcp::socket socket(*listener->context);
        listener->acceptor.accept(socket, ec);
        if (ec) continue;  // the peer went away before we took it, or a transient failure
        std::shared_ptr<Client> client;
        try {
            client = std::make_shared<Client>();
            client->connection = std::make_unique<TTcpConnection>(listener->context, std::move(socket));
        } catch (const std::exception& e) {
            // The accepted socket closes with its owner; the acceptor goes on.
            Refused(std::string("the connection could not be set up: ") + e.what());
            continue;
        }
        client->connection->SetReadTimeout(FReadTimeout);
        client->connection->SetWriteTimeout(FReadTimeout);
        Dispatch(std::move(client));
    }
}

void TCommandServer::Dispatch(std::shared_ptr<Client> aClient) {
    std::string refusal;
    {
        std::lock_guard lock(FLock);
        if (FStopping) return;  // the client's socket closes with it
        if (!FIdle.empty()) {
            FClients.push_back(aClient);
            Worker* idle = FIdle.front();
            FIdle.pop_front();
            idle->client = std::move(aClient);
            idle->wake.notify_one();
            return;
        }
        refusal = StartWorker(aClient);
        if (refusal.empty()) return;
    }
    // Counted and told first, then closed at once, so the peer learns it now and not at
    // its read time-out; the socket itself goes with the last reference.
    Refused(refusal);
    aClient->connection->Abort();
}

std::string TCommandServer::StartWorker(std::shared_ptr<Client> aClient) {
    if (RunningWorkers() >= MaxConnectionThreads)
        return "all " + std::to_string(MaxConnectionThreads) + " connection threads are busy";
    FClients.push_back(aClient);
    bool added = false;
    std::string reason;
    try {
        FWorkers.push_back(std::make_unique<Worker>());
        added = true;
        Worker* raw = FWorkers.back().get();
        raw->client = aClient;
        raw->thread = FStartThread([this, raw] { WorkerLoop(*raw); });
        return {};
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "unknown error";
    }
    // No thread to be had (a task limit, no memory): this connection is not served, the
    // server and its other connections go on.
    if (added) FWorkers.pop_back();
    FClients.pop_back();
    return "no connection thread could be started: " + reason;
}

void TCommandServer::Refused(const std::string& aReason) {
    std::size_t count = 0;
    TRefusedEvent report;
    {
        std::lock_guard lock(FLock);
        ++FRefused;
        ++FRefusedUnreported;
        const auto now = std::chrono::steady_clock::now();
        if (FRefusalReported && now - FLastRefusalReport < RefusalReportInterval) return;
        FRefusalReported = true;
        FLastRefusalReport = now;
        count = FRefusedUnreported;
        FRefusedUnreported = 0;
        report = OnRefused;
    }
    if (!report) return;
    try {
        report(aReason, count);
    } catch (...) {
        // Telling of it must not end the acceptor.
    }
}

void TCommandServer::WorkerLoop(Worker& aWorker) {
    std::unique_lock lock(FLock);
    for (;;) {
        const std::shared_ptr<Client> client = std::move(aWorker.client);
        aWorker.client.reset();
        if (!client) break;
        lock.unlock();
        Serve(*client);
        lock.lock();
        FClients.remove(client);
        if (FStopping || FIdle.size() >= MaxIdleThreads) break;
        FIdle.push_back(&aWorker);
        aWorker.wake.wait_for(lock, IdleThreadLinger, [&] { return aWorker.client || FStopping; });
        if (!aWorker.client) {
            FIdle.remove(&aWorker);
            break;
        }
    }
    aWorker.finished = true;
}

void TCommandServer::Serve(Client& aClient) {
    const std::string peer = aClient.connection->PeerAddress();
    try {
        if (OnConnect) OnConnect(peer);
        TFrameIO io(*aClient.connection);
        while (!aClient.connection->Aborted()) {
            FExecute(io);
            io.Flush();
        }
    } catch (...) {
        // The exchange or the connection failed: this client's connection ends, the
        // server lives on.
    }
    aClient.connection->Abort();
    try {
        if (OnDisconnect) OnDisconnect(peer);
    } catch (...) {
    }
}

}  // namespace vexa
