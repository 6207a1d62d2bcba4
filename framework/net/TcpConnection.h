#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace vexa {

// One connected TCP socket used with blocking semantics and bounded waits: every read
// and write waits at most its time-out (ReadTimeout / WriteTimeout), so no peer can hold
// a thread forever. Abort may be called from any thread: it shuts the socket down, so a
// read or write blocked on another thread returns at once with an error. Nagle is off:
// the protocol is request/answer with small frames.
class TTcpConnection {
public:
    using Ms = std::chrono::milliseconds;

    TTcpConnection(std::shared_ptr<asio::io_context> aContext, asio::ip::tcp::socket aSocket);
    ~TTcpConnection();
    TTcpConnection(const TTcpConnection&) = delete;
    TTcpConnection& operator=(const TTcpConnection&) = delete;

    // Resolves aHost and connects to the first address that answers within aTimeout
    // (all addresses together; an address that drops packets costs no more). Raises
    // ENetworkError with the system's message.
    static std::unique_ptr<TTcpConnection> Connect(const std::string& aHost, std::uint16_t aPort, Ms aTimeout);

    void SetReadTimeout(Ms aValue) { FReadTimeout = aValue; }
    Ms ReadTimeout() const { return FReadTimeout; }
    void SetWriteTimeout(Ms aValue) { FWriteTimeout = aValue; }
    // A moment after which every read and write raises EReadTimeout at once, whatever
    // their own time-outs and whatever the peer sends: it is looked at before every read
    // and write, so neither a peer trickling one byte per read time-out nor one keeping
    // the receive buffer full stretches the phase it bounds (a handshake, a whole call).
    // ClearDeadline ends it; both may be called from any thread.
    void SetDeadline(std::chrono::steady_clock::time_point aDeadline) noexcept;
    void ClearDeadline() noexcept;
    // The most time all waits for the peer together may take (reads waiting for its bytes,
    // writes waiting for it to take ours) until ResetPeerWaits; beyond it every read and
    // write raises EReadTimeout (looked at before each of them, as the deadline). Bounds
    // a whole exchange past its handshake, which a peer trickling a byte per read time-out
    // would otherwise stretch for ever, while time the server spends on the exchange
    // itself (running a command) does not count. Zero: no bound.
    void LimitPeerWaits(Ms aTotal) noexcept;
    // Starts the count of time waited for the peer anew.
    void ResetPeerWaits() noexcept;
    // How long the connection has waited for its peer since ResetPeerWaits, when it is
    // waiting for it now; nothing while it is not (it works, or nobody uses it). Any thread.
    std::optional<Ms> PeerWaitNow() const noexcept;
    // Raises what the connection's state demands before a read or write: ENetworkError
    // when aborted, EReadTimeout when the deadline has passed or the peer waits are used
    // up. Every read and write calls it; a reader of bytes it holds already calls it too.
    void CheckBounds() const;
    // Whether bytes can be read (or the peer has closed) within aWait.
    bool Readable(Ms aWait = Ms(0));
    // Whether the connection can carry nothing more now: aborted (the server's stop closes
    // its connections so), or reset by the peer. A peer that has only finished sending (a
    // half close) still takes a reply. Does not wait; any thread.
    bool Broken();
    int NativeHandle() { return FSocket.native_handle(); }

    // Reads at least one byte (at most aSize). Raises EConnClosedGracefully when the peer
    // closed, EReadTimeout after the time-out, ENetworkError on any other failure.
    std::size_t ReadSome(void* aBuffer, std::size_t aSize);
    // Writes every byte or raises.
    void WriteAll(const void* aData, std::size_t aSize);

    // Tells the peer that nothing more will be sent (half close); reads go on.
    void ShutdownSend() noexcept;
    // Shuts both directions down; safe from any thread, any number of times.
    void Abort() noexcept;
    bool Aborted() const;
    // The peer's address as text; empty when unknown.
    std::string PeerAddress() const;

private:
    // Waits for the socket to become readable (POLLIN) or writable (POLLOUT), at most
    // aTimeout and never past the deadline.
    void WaitFor(short aEvents, Ms aTimeout);

    std::shared_ptr<asio::io_context> FContext;
    asio::ip::tcp::socket FSocket;
    Ms FReadTimeout{120000};
    Ms FWriteTimeout{120000};
    struct AbortState;
    std::unique_ptr<AbortState> FAbort;
};

}  // namespace vexa
