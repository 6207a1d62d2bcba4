#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/rdp/RemoteDesktop.h"

namespace vexa {

// A channel handle; null stands for the platform's 0 (no channel).
using TChannelHandle = std::shared_ptr<platform::rdp::VirtualChannel>;

// The name of the scanning client's static virtual channel.
inline constexpr char kTerminalChannelName[] = "VEXA_T2";

// Keeps at most one released channel; the next open within 180000 ms of the release
// gets that same channel back, so short exchanges in a row do not reopen it. An older
// held channel is closed at the next open. One process-wide instance (ChannelHolder).
class TChannelHolder {
public:
    static constexpr std::chrono::milliseconds kKeepTime{180000};
    // The reuse time runs on a monotonic clock: a changed system time or a wrapping tick
    // counter never makes an old channel look recent (or a recent one old). Tests pass a
    // clock of their own.
    using Clock = std::chrono::steady_clock;
    explicit TChannelHolder(std::function<Clock::time_point()> now = &Clock::now) : now_(std::move(now)) {}
    ~TChannelHolder();
    // Hands out a recent held channel (and forgets it); closes an older or broken one,
    // and one on which bytes already wait (they answer nothing the next exchange will
    // ask: a reply the client repeated or sent late); null when none is held.
    TChannelHandle GetChannel();
    // Holds Value (closing a different held channel); the same channel again changes
    // nothing, not even the time stamp.
    void SetChannel(const TChannelHandle& Value);
    // Closes the held channel and forgets it.
    void ReNew();
    // Test view: whether a channel is held.
    bool Holding() const;

private:
    std::function<Clock::time_point()> now_;
    mutable std::mutex lock_;
    TChannelHandle fChannel;
    Clock::time_point fCloseTime{};
};

TChannelHolder& ChannelHolder();

// Opens the channel of the current session: a recent held channel on which nothing
// waits at once; otherwise 250 ms of sleep, one open attempt, 500 ms more when it
// failed, then 250 ms. TimeOut does not lengthen the single attempt. Null on failure.
TChannelHandle VirtualChannelOpen(const std::string& VirtualName, std::uint32_t TimeOut);
// Hands the channel to the holder instead of closing it; always true.
bool VirtualChannelRelease(const TChannelHandle& hChannel);
bool VirtualChannelRead(const TChannelHandle& hChannel, std::uint32_t TimeOut, void* Buffer, std::uint32_t BufferSize,
                        std::uint32_t& BytesRead);
bool VirtualChannelWrite(const TChannelHandle& hChannel, const void* Buffer, std::uint32_t Length,
                         std::uint32_t& BytesWritten);

}  // namespace vexa
