#include "framework/net/CommandServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>

#include "framework/net/ComException.h"

namespace vexa {

struct TCommandServer::Client {
    std::unique_ptr<TTcpConnection> connection;
    std::thread thread;
    std::atomic<bool> finished{false};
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
    : FDefaultPort(aDefaultPort), FExecute(std::move(aExecute)) {}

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
    std::size_t n = 0;
    for (const auto& c : FClients)
        if (!c->finished.load()) ++n;
    return n;
}

void TCommandServer::Activate() {
    std::lock_guard lock(FLock);
    if (FListener) return;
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
    FListener->thread = std::thread([this] { AcceptLoop(); });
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
    // No new client can come now: close every client socket and wait for its thread.
    std::list<std::shared_ptr<Client>> clients;
    {
        std::lock_guard lock(FLock);
        clients.swap(FClients);
    }
    for (auto& c : clients) c->connection->Abort();
    for (auto& c : clients)
        if (c->thread.joinable()) c->thread.join();
}

void TCommandServer::ReapFinished() {
    std::list<std::shared_ptr<Client>> done;
    {
        std::lock_guard lock(FLock);
        for (auto it = FClients.begin(); it != FClients.end();) {
            if ((*it)->finished.load()) {
                done.push_back(*it);
                it = FClients.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : done)
        if (c->thread.joinable()) c->thread.join();
}

void TCommandServer::AcceptLoop() {
    Listener* listener;
    {
        std::lock_guard lock(FLock);
        listener = FListener.get();
    }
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
        auto client = std::make_shared<Client>();
        client->connection = std::make_unique<TTcpConnection>(listener->context, std::move(socket));
        client->connection->SetReadTimeout(FReadTimeout);
        client->connection->SetWriteTimeout(FReadTimeout);
        std::lock_guard lock(FLock);
        if (listener->stopping.load()) break;
        FClients.push_back(client);
        client->thread = std::thread([this, client] { Serve(client); });
    }
}

void TCommandServer::Serve(std::shared_ptr<Client> aClient) {
    const std::string peer = aClient->connection->PeerAddress();
    try {
        if (OnConnect) OnConnect(peer);
        TFrameIO io(*aClient->connection);
        while (!aClient->connection->Aborted()) {
            FExecute(io);
            io.Flush();
        }
    } catch (...) {
        // The exchange or the connection failed: this client's connection ends, the
        // server lives on.
    }
    aClient->connection->Abort();
    try {
        if (OnDisconnect) OnDisconnect(peer);
    } catch (...) {
    }
    aClient->finished.store(true);
}

}  // namespace vexa
