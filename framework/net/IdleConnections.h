#pragma once
#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <vector>

#include "framework/net/ServerConnection.h"

namespace vexa {

// The connections of a command server that wait for their next exchange (or their
// first) without a thread: one epoll set tells which of them became readable. Kept
// oldest first, so the one idle longest is the first to go when its time-out has passed
// or too many wait. The owner's own descriptors (listener, wake-up event) share the set
// under tags below FirstConnectionTag.
//
// Not synchronised: its owner guards every call but Wait, which only waits on the set
// (epoll allows changes to the set meanwhile from other threads).
class TIdleConnections {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint64_t FirstConnectionTag = 16;

    struct Event {
        std::uint64_t tag;
        std::uint32_t events;
    };

    // Raises ENetworkError when the system gives no epoll set.
    TIdleConnections();
    ~TIdleConnections();
    TIdleConnections(const TIdleConnections&) = delete;
    TIdleConnections& operator=(const TIdleConnections&) = delete;

    // Watches one of the owner's descriptors for readability; false when refused.
    bool WatchOwn(int aFd, std::uint64_t aTag);
    void UnwatchOwn(int aFd);

    // The connection waits from now on; false (and not kept) when the set refuses it.
    bool Add(const TServerConnectionPtr& aConnection);
    // Takes the connection with this tag out of the set; null when it is no longer here.
    TServerConnectionPtr Take(std::uint64_t aTag);
    // Takes out the connection that has waited longest; null when none waits.
    TServerConnectionPtr TakeOldest();
    // Since when the oldest has waited; nothing when none waits.
    std::optional<Clock::time_point> OldestSince() const;
    std::size_t Size() const { return FOrder.size(); }
    std::vector<TServerConnectionPtr> TakeAll();

    // Waits up to aTimeout for readable descriptors (an interrupted wait gives none).
    std::vector<Event> Wait(std::chrono::milliseconds aTimeout) const;

private:
    void Forget(std::list<TServerConnectionPtr>::iterator aIt);

    int FEpoll = -1;
    std::uint64_t FNextTag = FirstConnectionTag;
    std::list<TServerConnectionPtr> FOrder;
    std::unordered_map<std::uint64_t, std::list<TServerConnectionPtr>::iterator> FByTag;
};

}  // namespace vexa
