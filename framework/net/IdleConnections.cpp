#include "framework/net/IdleConnections.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framework/net/ComException.h"

namespace vexa {

TIdleConnections::TIdleConnections() : FEpoll(::epoll_create1(EPOLL_CLOEXEC)) {
    if (FEpoll < 0) throw ENetworkError(std::string("Could not create the command server's poll set: ") + std::strerror(errno));
}

TIdleConnections::~TIdleConnections() {
    if (FEpoll >= 0) ::close(FEpoll);
}

bool TIdleConnections::WatchOwn(int aFd, std::uint64_t aTag) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = aTag;
    return ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, aFd, &ev) == 0;
}

void TIdleConnections::UnwatchOwn(int aFd) { ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, aFd, nullptr); }

bool TIdleConnections::Add(const TServerConnectionPtr& aConnection) {
    const std::uint64_t tag = FNextTag++;
    epoll_event ev{};
    // Bytes, the peer's close or an error: each ends the wait.
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = tag;
    if (::epoll_ctl(FEpoll, EPOLL_CTL_ADD, aConnection->connection->NativeHandle(), &ev) != 0) return false;
    aConnection->tag = tag;
    aConnection->idleSince = Clock::now();
    FOrder.push_back(aConnection);
    FByTag.emplace(tag, std::prev(FOrder.end()));
    return true;
}

void TIdleConnections::Forget(std::list<TServerConnectionPtr>::iterator aIt) {
    TServerConnection& c = **aIt;
    ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, c.connection->NativeHandle(), nullptr);
    FByTag.erase(c.tag);
    c.tag = 0;
    FOrder.erase(aIt);
}

TServerConnectionPtr TIdleConnections::Take(std::uint64_t aTag) {
    const auto found = FByTag.find(aTag);
    if (found == FByTag.end()) return nullptr;
    TServerConnectionPtr c = *found->second;
    Forget(found->second);
    return c;
}

TServerConnectionPtr TIdleConnections::TakeOldest() {
    if (FOrder.empty()) return nullptr;
    TServerConnectionPtr c = FOrder.front();
    Forget(FOrder.begin());
    return c;
}

std::optional<TIdleConnections::Clock::time_point> TIdleConnections::OldestSince() const {
    if (FOrder.empty()) return std::nullopt;
    return FOrder.front()->idleSince;
}

std::vector<TServerConnectionPtr> TIdleConnections::TakeAll() {
    std::vector<TServerConnectionPtr> all;
    all.reserve(FOrder.size());
    while (!FOrder.empty()) all.push_back(TakeOldest());
    return all;
}

std::vector<TIdleConnections::Event> TIdleConnections::Wait(std::chrono::milliseconds aTimeout) const {
    epoll_event events[64];
    const int timeout = static_cast<int>(std::clamp<long long>(aTimeout.count(), 0, 1 << 30));
    const int n = ::epoll_wait(FEpoll, events, 64, timeout);
    std::vector<Event> out;
    if (n <= 0) return out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out.push_back({events[i].data.u64, events[i].events});
    return out;
}

}  // namespace vexa
