#pragma once
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/registry/HiveConnection.h"

namespace vexa::platform {

// The idle hive connections of this process. A registry object is made for a handful of
// reads or writes and dropped again; opening and closing a hive's SQLite connection each
// time cost far more than the work (the last close of a WAL database checkpoints it and
// syncs the file). So a connection that no registry object of its thread uses any more
// waits here for the next one, of any thread. A connection whose file was deleted or
// replaced meanwhile is never handed out again; a child made by fork() never uses (nor
// closes) what its parent had open. At most kMaxIdle connections wait; beyond that the
// oldest is closed.
class HivePool {
public:
    static constexpr std::size_t kMaxIdle = 16;

    // The process's pool (made on first use, kept until the process ends, so a thread
    // still at work while the program exits never meets a destroyed pool).
    static HivePool& instance();

    // An idle writable connection to the file with this identity; nullptr when none.
    std::unique_ptr<HiveConnection> take(const std::string& file, dev_t dev, ino_t ino);
    // Keeps a connection that has no open transaction (else it is closed).
    void give(std::unique_ptr<HiveConnection> connection);

    // The change stamp of a hive file in this process, moved on first when `changed`
    // (a connection saw a commit or wrote since it last asked; a new connection counts
    // as having seen one). A stamp handed out after any commit is larger than every
    // stamp handed out before it, so equal stamps mean an unchanged file.
    std::uint64_t changeEpoch(const std::string& file, bool changed);

    // The gate this process's writers of a hive file pass one at a time. SQLite lets one
    // writer in and sends the others to sleep in growing steps; hundreds of threads
    // writing at once (every worker clears its running bit at a stop) then spend most of
    // their time asleep while the lock is free. Queued on a mutex, each takes it as soon
    // as the one before commits. Other processes still meet SQLite's own wait, and so
    // does a writer that finds the gate held longer than that wait would last (it never
    // waits for ever where it waited a bounded time before).
    std::shared_ptr<std::timed_mutex> writerGate(const std::string& file);

private:
    HivePool();
    // After fork(): the parent's connections are set aside.
    void adoptAfterFork();

    std::mutex mutex_;
    pid_t pid_;
    std::deque<std::unique_ptr<HiveConnection>> idle_;  // most recently given last
    std::vector<std::unique_ptr<HiveConnection>> inherited_;
    std::map<std::string, std::uint64_t> epochs_;
    std::map<std::string, std::shared_ptr<std::timed_mutex>> gates_;
    std::vector<std::shared_ptr<std::timed_mutex>> inheritedGates_;  // may be held by a thread the fork left behind
};

}  // namespace vexa::platform
