/*
 * Gives a non-blocking socket blocking reads and writes whose waits are bounded in three ways: by
 * the call's own time-out, by an absolute deadline and by a total of time spent waiting for the
 * peer. ReadSome and WriteAll try the system call first and go to WaitFor only when the socket
 * would block, with CheckBounds before every attempt. The bounds and the abort flag are atomics in
 * AbortState, so other threads can set or read them during a transfer. Connect spreads one
 * time-out over all resolved addresses.
 */
#include "framework/net/TcpConnection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>

#include "framework/net/ComException.h"
#include "framework/net/SendQueue.h"
#include "platform/base/WaitTime.h"

namespace vexa {

struct TTcpConnection::AbortState {
    std::atomic<bool> aborted{false};
    // steady_clock ticks; 0 = no deadline.
    std::atomic<std::chrono::steady_clock::rep> deadline{0};
    // Time waited for the peer (ticks) before the wait going on now, and since when the
    // one going on now has lasted (0 = none); the bound of their sum (0 = none).
    std::atomic<std::chrono::steady_clock::rep> waited{0};
    std::atomic<std::chrono::steady_clock::rep> waitingSince{0};
    std::atomic<std::chrono::steady_clock::rep> waitLimit{0};
};

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void raiseSystem(const std::string& aWhat, int aErr) {
    throw ENetworkError(aWhat + ": " + std::strerror(aErr));
}

// Waits on one descriptor; returns the revents, 0 on time-out.
short pollOne(int aFd, short aEvents, std::chrono::milliseconds aTimeout) {
    // Fixed before the loop, so a poll cut short by a signal goes on with the time that remains:
    // interrupted after 300 ms of 1000, it waits about 700 more.
    const auto deadline = Clock::now() + aTimeout;
    for (;;) {
        pollfd p{aFd, aEvents, 0};
        const int rc = ::poll(&p, 1, platform::PollTimeout(deadline - Clock::now()));
        if (rc > 0) return p.revents;
        if (rc < 0 && errno != EINTR) raiseSystem("Socket error", errno);
        // Only the clock tells that the time is up, never poll's return alone.
        if (Clock::now() >= deadline) return 0;
    }
}

}  // namespace

// FContext is declared before FSocket and so destroyed after it; the socket needs its io_context
// to the end.
TTcpConnection::TTcpConnection(std::shared_ptr<asio::io_context> aContext, asio::ip::tcp::socket aSocket)
    : FContext(std::move(aContext)), FSocket(std::move(aSocket)), FAbort(std::make_unique<AbortState>()) {
    std::error_code ec;
    // Non-blocking mode makes recv and send report EAGAIN instead of sleeping in the kernel, where
    // none of the bounds would be looked at.
    FSocket.non_blocking(true, ec);
    FSocket.set_option(asio::ip::tcp::no_delay(true), ec);
}

TTcpConnection::~TTcpConnection() {
    std::error_code ec;
    FSocket.close(ec);
}

std::unique_ptr<TTcpConnection> TTcpConnection::Connect(const std::string& aHost, std::uint16_t aPort,
                                                        Ms aTimeout) {
    auto context = std::make_shared<asio::io_context>();
    asio::ip::tcp::resolver resolver(*context);
    std::error_code ec;
    const auto results = resolver.resolve(aHost, std::to_string(aPort), ec);
    if (ec) throw ENetworkError("Could not resolve host \"" + aHost + "\": " + ec.message());
    // Taken once for all addresses: with 5000 ms and 2000 spent on a first address that refuses,
    // the next has 3000 left. Name resolution comes before it and is not counted.
    const auto deadline = Clock::now() + aTimeout;
    std::string lastError = "Connection timed out";
    for (const auto& entry : results) {
        asio::ip::tcp::socket socket(*context);
        socket.open(entry.endpoint().protocol(), ec);
        if (ec) {
            lastError = ec.message();
            continue;
        }
        // The system's own connect, not asio's: asio's synchronous connect waits for the
        // kernel's SYN retries (minutes against an address that drops packets) whatever
        // the socket's mode, so only a non-blocking connect and our poll keep the bound.
        socket.non_blocking(true, ec);
        int err = 0;
        for (;;) {
            if (::connect(socket.native_handle(), entry.endpoint().data(),
                          static_cast<socklen_t>(entry.endpoint().size())) == 0) {
                err = 0;
                break;
            }
            err = errno;
            if (err != EINTR) break;
        }
        if (err == EISCONN) err = 0;  // finished while an interrupted call was repeated
        // EINPROGRESS is the normal start of a non-blocking connect; EALREADY comes when the call
        // is repeated after a signal while the first attempt still runs. Both are settled by
        // waiting for the socket to become writable.
        if (err == EINPROGRESS || err == EALREADY) {
            const short ev =
                pollOne(socket.native_handle(), POLLOUT, platform::CeilWait(deadline - Clock::now()));
            // No event means that the shared deadline is used up, so the remaining addresses are
            // not tried.
            if (ev == 0) {
                lastError = "Connection timed out";
                break;
            }
            // Writable only says that the attempt is over, not that it worked; SO_ERROR holds its
            // result, 0 for success.
            socklen_t len = sizeof err;
            if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        }
        if (err == 0) return std::make_unique<TTcpConnection>(context, std::move(socket));
        lastError = std::strerror(err);
        if (Clock::now() >= deadline) break;
    }
    throw ENetworkError("Socket Error # connecting to " + aHost + ":" + std::to_string(aPort) + ": " + lastError);
}

void TTcpConnection::SetDeadline(std::chrono::steady_clock::time_point aDeadline) noexcept {
    // Never 0: that is "none".
    FAbort->deadline.store(std::max<Clock::rep>(aDeadline.time_since_epoch().count(), 1));
}

void TTcpConnection::ClearDeadline() noexcept { FAbort->deadline.store(0); }

void TTcpConnection::LimitPeerWaits(Ms aTotal) noexcept {
    FAbort->waitLimit.store(std::chrono::duration_cast<Clock::duration>(aTotal).count());
}

void TTcpConnection::ResetPeerWaits() noexcept { FAbort->waited.store(0); }

std::optional<TTcpConnection::Ms> TTcpConnection::PeerWaitNow() const noexcept {
    const Clock::rep since = FAbort->waitingSince.load();
    if (since == 0) return std::nullopt;
    const Clock::rep now = Clock::now().time_since_epoch().count();
    // Finished waits plus the current one: with 3 s stored and a wait begun 2 s ago the answer is
    // 5 s.
    return std::chrono::duration_cast<Ms>(Clock::duration(FAbort->waited.load() + std::max<Clock::rep>(now - since, 0)));
}

void TTcpConnection::CheckBounds() const {
    if (FAbort->aborted.load()) throw ENetworkError("Connection closed.");
    if (const Clock::rep deadline = FAbort->deadline.load();
        deadline != 0 && Clock::now().time_since_epoch().count() >= deadline)
        throw EReadTimeout();
    if (const Clock::rep limit = FAbort->waitLimit.load(); limit != 0 && FAbort->waited.load() >= limit)
        throw EReadTimeout();
}

bool TTcpConnection::Readable(Ms aWait) {
    if (FAbort->aborted.load()) return false;
    return pollOne(FSocket.native_handle(), POLLIN, aWait) != 0;
}

bool TTcpConnection::Broken() {
    if (FAbort->aborted.load()) return true;
    // No events asked for: the system tells errors and hang-ups all the same.
    pollfd p{FSocket.native_handle(), 0, 0};
    // A peer's half close does not count on Linux: it shows as readable data, which is not asked
    // for, while POLLHUP needs both directions shut.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

// Polls for the smallest of the three bounds: a time-out of 120 s with 30 s left to the deadline
// and 10 s of peer waits unused gives 10 s. A normal return only means that the caller should try
// its system call again, not that data moved.
void TTcpConnection::WaitFor(short aEvents, Ms aTimeout) {
    if (FAbort->aborted.load()) throw ENetworkError("Connection closed.");
    const auto now = Clock::now();
    if (const Clock::rep deadline = FAbort->deadline.load(); deadline != 0) {
        const auto left = Clock::time_point(Clock::duration(deadline)) - now;
        if (left <= Clock::duration::zero()) throw EReadTimeout();
        aTimeout = std::min(aTimeout, platform::CeilWait(left));
    }
    if (const Clock::rep limit = FAbort->waitLimit.load(); limit != 0) {
        const auto left = Clock::duration(limit - FAbort->waited.load());
        if (left <= Clock::duration::zero()) throw EReadTimeout();
        aTimeout = std::min(aTimeout, platform::CeilWait(left));
    }
    // The wait is told while it lasts (PeerWaitNow) and added to the time waited when it
    // ends, however it ends.
    struct Waiting {
        AbortState& state;
        Clock::rep since;
        ~Waiting() {
            state.waited.fetch_add(Clock::now().time_since_epoch().count() - since);
            state.waitingSince.store(0);
        }
    } waiting{*FAbort, std::max<Clock::rep>(now.time_since_epoch().count(), 1)};
    // The clamp to 1 above keeps a running wait apart from 0, which PeerWaitNow reads as no wait.
    FAbort->waitingSince.store(waiting.since);
    // Measured before and after a write's wait: a queue that falls from 60000 to 52000 bytes shows
    // a slow but living peer, so WriteAll may try again, still under the deadline and the wait
    // total. A size that cannot be told counts as silence.
    const std::optional<int> queued = (aEvents & POLLOUT) ? SendQueueBytes(FSocket.native_handle()) : std::nullopt;
    const short ev = pollOne(FSocket.native_handle(), aEvents, aTimeout);
    if (ev != 0) return;
    // A write is silent only when the peer took nothing of what is queued for it.
    if (queued)
        if (const auto left = SendQueueBytes(FSocket.native_handle()); left && *left < *queued) return;
    throw EReadTimeout();
}

// aSize must be above 0: asked for no bytes, recv can return 0, which is taken here for the peer's
// closing.
std::size_t TTcpConnection::ReadSome(void* aBuffer, std::size_t aSize) {
    for (;;) {
        CheckBounds();
        const ssize_t n = ::recv(FSocket.native_handle(), aBuffer, aSize, 0);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) throw EConnClosedGracefully();
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) raiseSystem("Socket Error # reading", errno);
        WaitFor(POLLIN, FReadTimeout);
    }
}

// A partial send moves the pointer on: when 4000 of 10000 bytes are taken, the next pass offers
// the other 6000. An exception midway can leave the peer with part of the data, so the same bytes
// must not simply be sent again on this connection.
void TTcpConnection::WriteAll(const void* aData, std::size_t aSize) {
    const auto* p = static_cast<const char*>(aData);
    while (aSize > 0) {
        CheckBounds();
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error, raised below; the
        // SIGPIPE sent otherwise would by default end the process.
        const ssize_t n = ::send(FSocket.native_handle(), p, aSize, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            aSize -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) raiseSystem("Socket Error # writing", errno);
        WaitFor(POLLOUT, FWriteTimeout);
    }
}

void TTcpConnection::ShutdownSend() noexcept { ::shutdown(FSocket.native_handle(), SHUT_WR); }

void TTcpConnection::Abort() noexcept {
    // The flag goes up before the shutdown, so a reader woken by it finds the flag in CheckBounds
    // and reports an aborted connection, not a graceful close by the peer. The descriptor stays
    // open until the destructor, so its number cannot be reused under a thread still using it.
    FAbort->aborted.store(true);
    ::shutdown(FSocket.native_handle(), SHUT_RDWR);
}

bool TTcpConnection::Aborted() const { return FAbort->aborted.load(); }

std::string TTcpConnection::PeerAddress() const {
    std::error_code ec;
    const auto ep = FSocket.remote_endpoint(ec);
    if (ec) return {};
    auto address = ep.address();
    // An IPv6 socket that also takes IPv4 peers reports them as mapped addresses; unwrapping gives
    // such a client the same text as on a plain IPv4 socket.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address.to_string();
}

}  // namespace vexa
