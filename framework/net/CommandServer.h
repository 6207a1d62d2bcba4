#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "framework/net/FrameIO.h"
#include "framework/net/RefusalReports.h"
#include "framework/net/TextBudget.h"
#include "framework/net/ServerConnection.h"

namespace vexa {

// The TCP listener of a command server. One poll thread accepts connections and watches
// every connection that waits for its next exchange (or its first): such a connection
// holds no thread, only its socket. When bytes arrive, the connection gets a connection
// thread for that exchange; Execute is called (one exchange each) while the next
// exchange's bytes are already there, then the connection waits without a thread again.
// A connection is closed when the peer closes it, an exchange raises, or it waits longer
// than the read time-out.
//
// Bounds, so that idle, slow or greedy peers cannot use up what serving needs:
// - each exchange must get past its handshake within the handshake time-out, counted
//   from its first byte: the session ends the deadline (TFrameIO::EndHandshake) once
//   the handshake is read;
// - inside an exchange, a peer silent for the silence time-out (no byte for a read, no
//   byte of the send queue taken for a write) ends it: the read raises EReadTimeout, which the session
//   answers as any failure; a peer that keeps sending, however slowly, is not cut by it;
// - the time an exchange spends waiting for its peer, in all, ends at the read time-out;
//   time spent running its command does not count;
// - at most MaxConnectionThreads threads serve. A connection that becomes readable when
//   all of them are busy takes the place of a served connection that is waiting for its
//   peer now: first by kind, one still in its handshake before any past it; within the
//   kind, one of the peer address that holds the most connections of that kind (an IPv4
//   address mapped into IPv6 counts as the IPv4 address); then the one that has waited
//   longest in its exchange (that one is closed and counted as refused, the reason
//   telling which kind it was, the report naming the address that gave way most and how
//   often);
//   when none waits for its peer (all run commands), or the system gives no thread, the
//   new connection is closed at once (OnRefused tells of it: the first at once, the rest
//   of the burst when it is over);
// - the texts received take their memory from one budget of TextBudgetBytes shared by
//   every connection; an exchange whose text does not fit fails (ETextBudgetExceeded,
//   told through OnRefused like a refusal);
// - at most MaxWaitingConnections wait; the one waiting longest makes room for the next;
// - when the system has no descriptor for a new connection, the connection waiting
//   longest is closed for it; with none waiting, or short of memory, the listener rests
//   for AcceptPause (OnAcceptFailed tells of it once per spell) and the others are served.
// A thread whose connection has gone back to waiting waits for the next connection, up
// to IdleThreadLinger: as many stay as have served at once lately (at least
// MinIdleThreads), so connections that come back for their next exchange find a thread
// rather than have one made each time. Listens on every local address: IPv6 with IPv4
// mapped where the machine has IPv6, else IPv4. Deactivate (and the destructor) closes the
// listener and every client socket, so blocked reads return at once, and joins all threads.
class TCommandServer {
public:
    using Ms = std::chrono::milliseconds;
    using TExecute = std::function<void(TFrameIO& aIO)>;
    using TPeerEvent = std::function<void(const std::string& aPeerAddress)>;
    // Why a connection was closed unserved, and how many were since the last call.
    using TRefusedEvent = std::function<void(const std::string& aReason, std::size_t aRefused)>;
    // Why no connection can be accepted for now.
    using TAcceptFailedEvent = std::function<void(const std::string& aReason)>;
    // Starts a connection thread running aBody; raises (std::system_error) when the
    // system has no thread to give.
    using TThreadStarter = std::function<std::thread(std::function<void()> aBody)>;

    static constexpr std::size_t MinIdleThreads = 4;
    // How long an idle thread waits for a connection, and the span over which the most
    // threads serving at once is remembered (two of them).
    static constexpr Ms IdleThreadLinger{10000};
    static constexpr std::size_t TextBudgetBytes = 256u * 1024u * 1024u;
    static constexpr std::size_t MaxConnectionThreads = 256;
    static constexpr std::size_t MaxWaitingConnections = 1024;
    static constexpr Ms AcceptPause{100};
    // How long a thread stays with its connection after an exchange for the next one's
    // bytes before the connection waits without it: a client that sends its exchanges
    // back to back is not handed between threads each time, and a thread is held no
    // longer than this by a silent peer.
    static constexpr Ms ExchangeLinger{2};
    // At most one refusal entry in this time while a burst goes on; the rest of a burst
    // is told once no refusal has come for RefusalQuietTime.
    static constexpr Ms RefusalReportInterval{60000};
    static constexpr Ms RefusalQuietTime{2000};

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
    // Open client connections (served or waiting).
    std::size_t ConnectionCount() const;
    // Connections waiting without a thread.
    std::size_t WaitingCount() const;
    // Connection threads running now (serving or idle).
    std::size_t ThreadCount() const;
    // Connections closed unserved since the server was made.
    std::size_t RefusedCount() const;
    // Connection threads started since the server was made.
    std::size_t ThreadsStarted() const;

    // Time-out of the wait for the next exchange (an idle client is closed after it) and
    // of an exchange's waits for its peer in all (default 120 s). Set before Activate.
    void SetReadTimeout(Ms aValue) { FReadTimeout = aValue; }
    // Time from an exchange's first byte to the end of its handshake (default 5 s).
    void SetHandshakeTimeout(Ms aValue) { FHandshakeTimeout = aValue; }
    // Time a peer may stay silent inside an exchange (default 5 s). Set before Activate.
    void SetSilenceTimeout(Ms aValue) { FSilenceTimeout = aValue; }

    // How connection threads are started (default: a std::thread); set before Activate.
    // Tests use it to make the system's refusal happen on demand.
    void SetThreadStarter(TThreadStarter aStarter);

    TPeerEvent OnConnect;
    TPeerEvent OnDisconnect;
    // Called without the server's lock held.
    TRefusedEvent OnRefused;
    TAcceptFailedEvent OnAcceptFailed;

private:
    struct Worker;
    struct Listener;
    void PollLoop(Listener& aListener);
    // Accepts what the backlog holds; false when the listener must rest.
    bool AcceptPending(Listener& aListener);
    void Accepted(Listener& aListener, int aFd);
    // A waiting connection became readable: a thread for its exchange.
    void Dispatch(TServerConnectionPtr aConnection);
    // Under FLock: the reason a new connection thread cannot be had, or "" once it runs
    // with the connection.
    std::string StartWorker(const TServerConnectionPtr& aConnection);
    // A served connection that is to make room for a new one: which, why (the kind it
    // was) and the address it came from.
    struct GaveWay {
        TServerConnection* served = nullptr;
        std::string reason;
        std::string address;
    };
    // Under FLock: marks a served connection that waits for its peer now as preempted (the
    // caller counts and closes it): one still in its handshake before any past it; within
    // that kind, one of the peer address holding the most of the kind; the longest waiting
    // first. Nothing when none waits for its peer.
    std::optional<GaveWay> PreemptWaitingForPeer();
    // Under FLock: notes how many connections are served at once now.
    void NoteServedLocked();
    // Under FLock: whether a thread that has finished with its connection stays for the
    // next one.
    bool KeepIdleThreadLocked() const;
    // Counts a connection closed unserved; tells of it when due.
    void Refused(const std::string& aReason);
    void TellRefusals(const std::optional<TRefusalReports::Report>& aReport);
    // Under FLock: connection threads not yet finished.
    std::size_t RunningWorkers() const;
    void WorkerLoop(Worker& aWorker);
    // Runs exchanges while bytes are there; true when the connection is to wait for more.
    bool Serve(TServerConnection& aConnection);
    // Under FLock: the connection waits without a thread (or is closed when it cannot).
    void ParkLocked(const TServerConnectionPtr& aConnection, std::vector<TServerConnectionPtr>& aClosed);
    void Disconnected(const std::vector<TServerConnectionPtr>& aClosed);
    // The connections whose wait has lasted past the read time-out, closed.
    void CloseExpired();
    void ReapFinished();
    void Wake() const;

    std::uint16_t FDefaultPort;
    TExecute FExecute;
    Ms FReadTimeout{120000};
    Ms FHandshakeTimeout{5000};
    Ms FSilenceTimeout{5000};
    mutable std::mutex FLock;
    std::unique_ptr<Listener> FListener;
    std::list<TServerConnectionPtr> FServed;        // with a thread now
    std::deque<TServerConnectionPtr> FReady;        // readable, a thread is being freed for them
    std::list<std::unique_ptr<Worker>> FWorkers;    // every connection thread
    std::list<Worker*> FIdle;                        // waiting for a connection, latest last
    std::size_t FThreadsStarted = 0;
    // The most connections served at once in the current span and in the one before.
    std::size_t FServedPeak = 0;
    std::size_t FServedPeakBefore = 0;
    std::chrono::steady_clock::time_point FPeakSpanStart{};
    TTextBudget FTextBudget{TextBudgetBytes};
    bool FStopping = false;
    TThreadStarter FStartThread;
    TRefusalReports FRefusals{RefusalReportInterval, RefusalQuietTime};  // under FLock
};

}  // namespace vexa
