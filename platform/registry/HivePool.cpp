#include "platform/registry/HivePool.h"

#include <pthread.h>
#include <unistd.h>

namespace vexa::platform {

HivePool& HivePool::instance() {
    // Never destroyed (see the class); what it holds stays reachable to the end.
    union Keeper {
        HivePool pool;
        Keeper() : pool() {}
        ~Keeper() {}
    };
    static Keeper keeper;
    return keeper.pool;
}

HivePool::HivePool() : pid_(::getpid()) {
    // A fork() while another thread is inside the pool would leave the child's copy of
    // the mutex locked for good.
    ::pthread_atfork([] { instance().mutex_.lock(); }, [] { instance().mutex_.unlock(); },
                     [] { instance().mutex_.unlock(); });
}

void HivePool::adoptAfterFork() {
    // SQLite connections must not cross a fork: closing one here could even undo the
    // parent's locks. They stay untouched (and reachable) until this process ends.
    if (pid_ == ::getpid()) return;
    pid_ = ::getpid();
    for (auto& connection : idle_) inherited_.push_back(std::move(connection));
    idle_.clear();
    for (auto& [file, gate] : gates_) inheritedGates_.push_back(std::move(gate));
    gates_.clear();
}

std::unique_ptr<HiveConnection> HivePool::take(const std::string& file, dev_t dev, ino_t ino) {
    std::vector<std::unique_ptr<HiveConnection>> stale;  // closed after the lock
    std::unique_ptr<HiveConnection> found;
    {
        std::lock_guard lock(mutex_);
        adoptAfterFork();
        for (auto it = idle_.end(); it != idle_.begin();) {
            --it;
            if ((*it)->file() != file) continue;
            if (!(*it)->sameFile(dev, ino)) {
                stale.push_back(std::move(*it));
                it = idle_.erase(it);
                continue;
            }
            if (!found) {
                found = std::move(*it);
                it = idle_.erase(it);
            }
        }
    }
    return found;
}

void HivePool::give(std::unique_ptr<HiveConnection> connection) {
    if (!connection || connection->readOnly() || !connection->idle()) return;  // closed here
    std::unique_ptr<HiveConnection> oldest;
    std::lock_guard lock(mutex_);
    adoptAfterFork();
    if (connection->owner() != pid_) {
        inherited_.push_back(std::move(connection));
        return;
    }
    idle_.push_back(std::move(connection));
    if (idle_.size() > kMaxIdle) {
        oldest = std::move(idle_.front());
        idle_.pop_front();
    }
}

std::uint64_t HivePool::changeEpoch(const std::string& file, bool changed) {
    std::lock_guard lock(mutex_);
    std::uint64_t& epoch = epochs_[file];
    if (changed) ++epoch;
    return epoch;
}

std::shared_ptr<std::timed_mutex> HivePool::writerGate(const std::string& file) {
    std::lock_guard lock(mutex_);
    adoptAfterFork();
    std::shared_ptr<std::timed_mutex>& gate = gates_[file];
    if (!gate) gate = std::make_shared<std::timed_mutex>();
    return gate;
}

}  // namespace vexa::platform
