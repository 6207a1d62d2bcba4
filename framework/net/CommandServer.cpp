#include "framework/net/CommandServer.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>

#include "framework/net/ComException.h"
#include "framework/net/IdleConnections.h"

namespace vexa {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kListenerTag = 1;
constexpr std::uint64_t kWakeTag = 2;
// Accepted per round of the poll loop, so a connect flood cannot starve the readable
// connections of their dispatch.
constexpr int kAcceptsPerRound = 64;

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

// The address a peer's connections are counted under: an IPv4 address mapped into IPv6
// ("::ffff:a.b.c.d") counts as that IPv4 address.
std::string_view PeerGroup(std::string_view aPeer) {
    constexpr std::string_view mapped = "::ffff:";
    if (aPeer.size() > mapped.size() && aPeer.find('.') != std::string_view::npos) {
        bool same = true;
        for (std::size_t i = 0; i < mapped.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(aPeer[i])) == mapped[i];
        if (same) return aPeer.substr(mapped.size());
    }
    return aPeer;
}

}  // namespace

struct TCommandServer::Worker {
    std::thread thread;
    TServerConnectionPtr client;  // the connection to serve next; under FLock
    std::condition_variable wake;
    bool finished = false;  // under FLock
};

struct TCommandServer::Listener {
    std::shared_ptr<asio::io_context> context = std::make_shared<asio::io_context>();
    asio::ip::tcp::acceptor acceptor{*context};
    TIdleConnections waiting;  // under the server's FLock
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::uint16_t port = 0;
    // The listener rests until then after the system had no descriptor or memory.
    Clock::time_point pausedUntil{};
    bool paused = false;
    bool acceptFailureTold = false;

    ~Listener() {
        if (wakeFd >= 0) ::close(wakeFd);
    }
};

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
    return FServed.size() + FReady.size() + (FListener ? FListener->waiting.Size() : 0);
}

std::size_t TCommandServer::WaitingCount() const {
    std::lock_guard lock(FLock);
    return FListener ? FListener->waiting.Size() : 0;
}

std::size_t TCommandServer::ThreadCount() const {
    std::lock_guard lock(FLock);
    return RunningWorkers();
}

std::size_t TCommandServer::RunningWorkers() const {
    return static_cast<std::size_t>(
        std::count_if(FWorkers.begin(), FWorkers.end(), [](const auto& w) { return !w->finished; }));
}

std::size_t TCommandServer::ThreadsStarted() const {
    std::lock_guard lock(FLock);
    return FThreadsStarted;
}

std::size_t TCommandServer::RefusedCount() const {
    std::lock_guard lock(FLock);
    return FRefusals.Total();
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
    if (!listener->waiting.WatchOwn(listener->acceptor.native_handle(), kListenerTag) ||
        !listener->waiting.WatchOwn(listener->wakeFd, kWakeTag))
        throw ENetworkError(std::string("Could not watch the listener: ") + std::strerror(errno));
    FListener = std::move(listener);
    // The listener lives until Deactivate has joined this thread and every worker.
    FListener->thread = std::thread([this, l = FListener.get()] { PollLoop(*l); });
}

void TCommandServer::Wake() const {
    if (!FListener) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(FListener->wakeFd, &one, sizeof one);
}

void TCommandServer::Deactivate() {
    Listener* listener = nullptr;
    {
        std::lock_guard lock(FLock);
        if (!FListener) return;
        listener = FListener.get();
        FStopping = true;
        listener->stopping.store(true);
        Wake();
    }
    if (listener->thread.joinable()) listener->thread.join();
    std::error_code ec;
    listener->acceptor.close(ec);
    // No new client can come now: close every client socket, wake the idle threads and
    // wait for all of them.
    std::list<std::unique_ptr<Worker>> workers;
    std::vector<TServerConnectionPtr> closed;
    {
        std::lock_guard lock(FLock);
        closed = listener->waiting.TakeAll();
        for (auto& c : FServed) c->connection->Abort();
        for (auto& c : FReady) closed.push_back(c);
        FReady.clear();
        for (auto* w : FIdle) w->wake.notify_one();
        workers.swap(FWorkers);
    }
    Disconnected(closed);
    closed.clear();
    for (auto& w : workers)
        if (w->thread.joinable()) w->thread.join();
    std::unique_ptr<Listener> gone;
    {
        std::lock_guard lock(FLock);
        gone = std::move(FListener);
    }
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

void TCommandServer::Disconnected(const std::vector<TServerConnectionPtr>& aClosed) {
    for (const auto& c : aClosed) {
        c->connection->Abort();
        try {
            if (OnDisconnect) OnDisconnect(c->peer);
        } catch (...) {
        }
    }
}

void TCommandServer::PollLoop(Listener& aListener) {
    while (!aListener.stopping.load()) {
        // Wake for the next thing due: a connection's wait ending, the listener's rest,
        // the end of a refusal burst; at least once a second to reap finished threads.
        auto next = Clock::now() + std::chrono::seconds(1);
        {
            std::lock_guard lock(FLock);
            if (const auto oldest = aListener.waiting.OldestSince()) next = std::min(next, *oldest + FReadTimeout);
            if (aListener.paused) next = std::min(next, aListener.pausedUntil);
            if (const auto due = FRefusals.NextDue()) next = std::min(next, *due);
        }
        const auto wait = std::chrono::ceil<Ms>(next - Clock::now());
        const auto events = aListener.waiting.Wait(std::max(wait, Ms(0)));
        if (aListener.stopping.load()) break;
        ReapFinished();
        bool acceptNow = false;
        for (const auto& ev : events) {
            if (ev.tag == kListenerTag) {
                acceptNow = true;
            } else if (ev.tag == kWakeTag) {
                std::uint64_t count;
                [[maybe_unused]] auto n = ::read(aListener.wakeFd, &count, sizeof count);
            } else {
                TServerConnectionPtr c;
                {
                    std::lock_guard lock(FLock);
                    c = aListener.waiting.Take(ev.tag);
                }
                if (c) Dispatch(std::move(c));
            }
        }
        if (aListener.paused && Clock::now() >= aListener.pausedUntil) {
            std::lock_guard lock(FLock);
            // Back into the poll set; should even that fail, the next rest ends it again.
            if (aListener.waiting.WatchOwn(aListener.acceptor.native_handle(), kListenerTag)) {
                aListener.paused = false;
                acceptNow = true;
            } else {
                aListener.pausedUntil = Clock::now() + AcceptPause;
            }
        }
        if (acceptNow && !AcceptPending(aListener)) {
            // Rest: the listener leaves the poll set, so a backlog that cannot be taken
            // does not wake the loop again at once.
            std::lock_guard lock(FLock);
            aListener.waiting.UnwatchOwn(aListener.acceptor.native_handle());
            aListener.paused = true;
            aListener.pausedUntil = Clock::now() + AcceptPause;
        }
        CloseExpired();
        std::optional<TRefusalReports::Report> due;
        {
            std::lock_guard lock(FLock);
            due = FRefusals.Due(Clock::now());
        }
        TellRefusals(due);
    }
}

bool TCommandServer::AcceptPending(Listener& aListener) {
    for (int i = 0; i < kAcceptsPerRound && !aListener.stopping.load(); ++i) {
        const int fd = ::accept4(aListener.acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            aListener.acceptFailureTold = false;
            Accepted(aListener, fd);
            continue;
        }
        const int err = errno;
        switch (err) {
            case EAGAIN:
#if EAGAIN != EWOULDBLOCK
            case EWOULDBLOCK:
#endif
                return true;
            case EINTR:
            case ECONNABORTED:
            case EPROTO:
            case EPERM:
            case ENETDOWN:
            case ENOPROTOOPT:
            case EHOSTDOWN:
            case ENONET:
            case EHOSTUNREACH:
            case EOPNOTSUPP:
            case ENETUNREACH:
                // That peer is gone (or its packet was refused): the next one.
                continue;
            default:
                break;
        }
        // No descriptor (EMFILE, ENFILE) or no memory (ENOBUFS, ENOMEM): the connection
        // stays in the backlog. The connection that has waited longest gives its
        // descriptor up for it; without one the listener rests a while, since trying
        // again at once would only spin.
        if (err == EMFILE || err == ENFILE) {
            TServerConnectionPtr oldest;
            {
                std::lock_guard lock(FLock);
                oldest = aListener.waiting.TakeOldest();
            }
            if (oldest) {
                Disconnected({oldest});
                continue;
            }
        }
        if (!aListener.acceptFailureTold) {
            aListener.acceptFailureTold = true;
            try {
                if (OnAcceptFailed) OnAcceptFailed(std::string("accepting a connection failed: ") + std::strerror(err));
            } catch (...) {
                // Telling of it must not end the listener.
            }
        }
        return false;
    }
    return true;
}

void TCommandServer::Accepted(Listener& aListener, int aFd) {
    TServerConnectionPtr c;
    try {
        asio::ip::tcp::socket socket(*aListener.context);
        std::error_code ec;
        socket.assign(aListener.acceptor.local_endpoint(ec).protocol(), aFd, ec);
        if (ec) {
            ::close(aFd);
            Refused("the connection could not be set up: " + ec.message());
            return;
        }
        c = std::make_shared<TServerConnection>();
        c->connection = std::make_unique<TTcpConnection>(aListener.context, std::move(socket));
        c->peer = c->connection->PeerAddress();
    } catch (const std::exception& e) {
        // The accepted socket closes with its owner; the listener goes on.
        Refused(std::string("the connection could not be set up: ") + e.what());
        return;
    }
    // Only exchanges read and write: a peer silent that long inside one ends it, and all
    // its waits for the peer together end at the read time-out.
    c->connection->SetReadTimeout(FSilenceTimeout);
    c->connection->SetWriteTimeout(FSilenceTimeout);
    c->connection->LimitPeerWaits(FReadTimeout);
    try {
        if (OnConnect) OnConnect(c->peer);
    } catch (...) {
    }
    // The peer has sent its first exchange already (the usual client): to a thread at
    // once, not through the poll set.
    if (c->connection->Readable()) {
        Dispatch(std::move(c));
        return;
    }
    std::vector<TServerConnectionPtr> closed;
    {
        std::lock_guard lock(FLock);
        ParkLocked(c, closed);
    }
    Disconnected(closed);
}

void TCommandServer::ParkLocked(const TServerConnectionPtr& aConnection, std::vector<TServerConnectionPtr>& aClosed) {
    if (FStopping || !FListener) {
        aClosed.push_back(aConnection);
        return;
    }
    TIdleConnections& waiting = FListener->waiting;
    // Room for it: the connection that has waited longest goes.
    while (waiting.Size() >= MaxWaitingConnections)
        if (auto oldest = waiting.TakeOldest()) aClosed.push_back(std::move(oldest));
    if (!waiting.Add(aConnection)) aClosed.push_back(aConnection);
}

void TCommandServer::CloseExpired() {
    std::vector<TServerConnectionPtr> closed;
    {
        std::lock_guard lock(FLock);
        if (!FListener) return;
        const auto now = Clock::now();
        while (const auto oldest = FListener->waiting.OldestSince()) {
            if (now - *oldest < FReadTimeout) break;
            closed.push_back(FListener->waiting.TakeOldest());
        }
    }
    Disconnected(closed);
}

void TCommandServer::Dispatch(TServerConnectionPtr aConnection) {
    std::string refusal;
    std::optional<TRefusalReports::Report> gaveWayReport;
    bool gaveWay = false;
    {
        std::lock_guard lock(FLock);
        if (FStopping) {
            refusal.clear();
        } else if (!FIdle.empty()) {
            // The thread parked last: the others stay unused and end at their linger when
            // fewer are wanted now.
            FServed.push_back(aConnection);
            NoteServedLocked();
            Worker* idle = FIdle.back();
            FIdle.pop_back();
            idle->client = std::move(aConnection);
            idle->wake.notify_one();
            return;
        } else if (RunningWorkers() < MaxConnectionThreads) {
            refusal = StartWorker(aConnection);
            if (refusal.empty()) return;
        } else if (auto preempted = PreemptWaitingForPeer()) {
            // The closed connection's thread takes this one as soon as it is free.
            FReady.push_back(std::move(aConnection));
            // Counted before it is closed: whoever sees it closed finds it counted.
            gaveWayReport = FRefusals.Refused(preempted->reason, Clock::now(), preempted->address);
            if (!gaveWayReport) Wake();
            preempted->served->connection->Abort();
            gaveWay = true;
        } else {
            refusal = "all " + std::to_string(MaxConnectionThreads) + " connection threads are busy";
        }
    }
    if (gaveWay) {
        TellRefusals(gaveWayReport);
        return;
    }
    // Counted and told first, then closed at once, so the peer learns it now and not at
    // its read time-out.
    if (!refusal.empty()) Refused(refusal);
    Disconnected({aConnection});
}

std::optional<TCommandServer::GaveWay> TCommandServer::PreemptWaitingForPeer() {
    // The connections waiting for their peer now.
    struct Candidate {
        TServerConnection* served;
        std::string_view address;
        Ms waited;
        bool past;
    };
    std::vector<Candidate> candidates;
    for (const auto& c : FServed) {
        if (c->preempted) continue;
        const auto waited = c->connection->PeerWaitNow();
        if (!waited) continue;
        candidates.push_back({c.get(), PeerGroup(c->peer), *waited, c->pastHandshake.load()});
    }
    if (candidates.empty()) return std::nullopt;
    // The kind first: a connection still in its handshake before any past it, so a flood
    // of half handshakes, from however many addresses, does not push out clients being
    // served. Within the kind, the address holding the most of that kind: one address
    // flooding with completed handshakes pushes out only its own connections while
    // another holds fewer. Then the longest waiting.
    const bool past = std::all_of(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.past; });
    std::unordered_map<std::string_view, std::size_t> held;
    std::size_t most = 0;
    for (const Candidate& c : candidates)
        if (c.past == past) most = std::max(most, ++held[c.address]);
    const Candidate* chosen = nullptr;
    for (const Candidate& c : candidates) {
        if (c.past != past || held[c.address] != most) continue;
        if (!chosen || c.waited > chosen->waited) chosen = &c;
    }
    chosen->served->preempted = true;
    GaveWay gaveWay;
    gaveWay.served = chosen->served;
    gaveWay.address = std::string(chosen->address);
    gaveWay.reason = chosen->past ? "all " + std::to_string(MaxConnectionThreads) +
                                        " connection threads are busy: a connection waiting for its peer past its "
                                        "handshake was closed for a new one"
                                  : "all " + std::to_string(MaxConnectionThreads) +
                                        " connection threads are busy: a connection still in its handshake was "
                                        "closed for a new one";
    return gaveWay;
}

void TCommandServer::NoteServedLocked() {
    const auto now = Clock::now();
    if (now - FPeakSpanStart >= IdleThreadLinger) {
        // A new span: the one before is remembered, anything older is forgotten.
        FServedPeakBefore = now - FPeakSpanStart >= 2 * IdleThreadLinger ? 0 : FServedPeak;
        FServedPeak = 0;
        FPeakSpanStart = now;
    }
    FServedPeak = std::max(FServedPeak, FServed.size());
}

bool TCommandServer::KeepIdleThreadLocked() const {
    const std::size_t wanted =
        std::min(MaxConnectionThreads, std::max({MinIdleThreads, FServedPeak, FServedPeakBefore}));
    return FServed.size() + FIdle.size() < wanted && FIdle.size() < MaxConnectionThreads;
}

std::string TCommandServer::StartWorker(const TServerConnectionPtr& aConnection) {
    FServed.push_back(aConnection);
    bool added = false;
    std::string reason;
    try {
        FWorkers.push_back(std::make_unique<Worker>());
        added = true;
        Worker* raw = FWorkers.back().get();
        raw->client = aConnection;
        raw->thread = FStartThread([this, raw] { WorkerLoop(*raw); });
        ++FThreadsStarted;
        NoteServedLocked();
        return {};
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "unknown error";
    }
    // No thread to be had (a task limit, no memory): this connection is not served, the
    // server and its other connections go on.
    if (added) FWorkers.pop_back();
    FServed.pop_back();
    return "no connection thread could be started: " + reason;
}

void TCommandServer::Refused(const std::string& aReason) {
    std::optional<TRefusalReports::Report> report;
    {
        std::lock_guard lock(FLock);
        report = FRefusals.Refused(aReason, Clock::now());
        // The rest of the burst is told by the poll loop when due.
        if (!report) Wake();
    }
    TellRefusals(report);
}

void TCommandServer::TellRefusals(const std::optional<TRefusalReports::Report>& aReport) {
    if (!aReport || !OnRefused) return;
    std::string reason = aReport->reason;
    if (aReport->gaveWayMost > 0)
        reason += "; of the connections closed for new ones, the most (" + std::to_string(aReport->gaveWayMost) +
                  ") came from " + aReport->gaveWayMostAddress;
    try {
        OnRefused(reason, aReport->count);
    } catch (...) {
        // Telling of it must not end the listener.
    }
}

void TCommandServer::WorkerLoop(Worker& aWorker) {
    std::unique_lock lock(FLock);
    for (;;) {
        const TServerConnectionPtr client = std::move(aWorker.client);
        aWorker.client.reset();
        if (!client) break;
        lock.unlock();
        const bool keep = Serve(*client);
        lock.lock();
        FServed.remove(client);
        std::vector<TServerConnectionPtr> closed;
        if (keep && !client->preempted)
            ParkLocked(client, closed);
        else
            closed.push_back(client);
        if (!closed.empty()) {
            lock.unlock();
            Disconnected(closed);
            closed.clear();
            lock.lock();
        }
        if (FStopping) break;
        // A connection that took the place of a preempted one comes first.
        if (!FReady.empty()) {
            aWorker.client = std::move(FReady.front());
            FReady.pop_front();
            FServed.push_back(aWorker.client);
            NoteServedLocked();
            continue;
        }
        if (!KeepIdleThreadLocked()) break;
        FIdle.push_back(&aWorker);
        aWorker.wake.wait_for(lock, IdleThreadLinger, [&] { return aWorker.client || FStopping; });
        if (!aWorker.client) {
            FIdle.remove(&aWorker);
            break;
        }
    }
    aWorker.finished = true;
}

bool TCommandServer::Serve(TServerConnection& aConnection) {
    TTcpConnection& connection = *aConnection.connection;
    try {
        TFrameIO io(connection, &FTextBudget, &aConnection.pastHandshake);
        do {
            aConnection.pastHandshake.store(false);
            connection.SetDeadline(Clock::now() + FHandshakeTimeout);
            connection.ResetPeerWaits();
            FExecute(io);
            io.Flush();
            // The exchange's texts are gone with its session.
            io.ReleaseTexts();
            connection.ClearDeadline();
            // The next exchange on this thread only when its bytes come at once; else
            // the connection waits without a thread (and its buffer goes).
        } while (!connection.Aborted() && (io.HasBufferedInput() || connection.Readable(ExchangeLinger)));
        return !connection.Aborted();
    } catch (const ETextBudgetExceeded&) {
        Refused("the texts from clients would take more than " + std::to_string(TextBudgetBytes >> 20) +
                " MiB at once");
        return false;
    } catch (...) {
        // The exchange or the connection failed: this client's connection ends, the
        // server lives on.
        return false;
    }
}

}  // namespace vexa
