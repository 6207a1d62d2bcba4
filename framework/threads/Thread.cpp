#include "framework/threads/Thread.h"

namespace vexa {

TThread::TThread() = default;

TThread::~TThread() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        // The thread drops the last reference to its own object.
        thread_.detach();
        return;
    }
    terminated_.store(true);
    thread_.join();
}

void TThread::Start() {
    bool expected = false;
    if (!started_.compare_exchange_strong(expected, true)) return;
    // Held by a shared_ptr: the running thread keeps a reference until it ends.
    std::shared_ptr<TThread> self = weak_from_this().lock();
    std::lock_guard lock(mutex_);
    try {
        thread_ = std::thread(&TThread::threadProc, this, std::move(self));
    } catch (...) {
        // The system gave no thread (EAGAIN under a task limit): the object stays unstarted
        // and the caller hears of it.
        started_.store(false);
        throw;
    }
}

void TThread::threadProc(std::shared_ptr<TThread> self) {
    {
        // Start() assigns thread_ under the lock; wait for it before anything can free us.
        std::lock_guard lock(mutex_);
    }
    try {
        Execute();
    } catch (...) {
        auto e = std::current_exception();
        {
            std::lock_guard lock(mutex_);
            fatal_ = e;
        }
        try {
            HandleException(e);
        } catch (...) {
        }
    }
    try {
        DoTerminate();
    } catch (...) {
    }
    {
        std::lock_guard lock(mutex_);
        finished_.store(true);
        finishedCv_.notify_all();
    }
    self.reset();  // may free this object; nothing of it is touched afterwards
}

void TThread::Terminate() {
    terminated_.store(true);
    TerminatedSet();
}

void TThread::DoTerminate() {
    if (OnTerminate) OnTerminate(*this);
}

namespace {

// A wait that sees the thread finished also joins it: once a wait says the thread has
// ended, no code of it runs any more (neither the rest of its body nor the thread-local
// clean-up of the libraries it called, the database client's among them), so the
// process may begin its exit after it. Past finished_ the thread only lets go of its
// own reference (never the last one while a waiter holds another) and ends: the join is
// short. On the thread itself (a destructor that waits for its own thread) there is
// nothing to join. Called with the object's lock held, as thread_ is guarded by it.
void joinFinished(std::thread& aThread) {
    if (aThread.joinable() && aThread.get_id() != std::this_thread::get_id()) aThread.join();
}

}  // namespace

int TThread::WaitFor() {
    if (!started_.load()) return returnValue_.load();
    std::unique_lock lock(mutex_);
    finishedCv_.wait(lock, [this] { return finished_.load(); });
    joinFinished(thread_);
    return returnValue_.load();
}

bool TThread::WaitFor(std::chrono::milliseconds limit) {
    if (!started_.load()) return true;
    std::unique_lock lock(mutex_);
    if (!finishedCv_.wait_for(lock, limit, [this] { return finished_.load(); })) return false;
    joinFinished(thread_);
    return true;
}

std::exception_ptr TThread::FatalException() const {
    std::lock_guard lock(mutex_);
    return fatal_;
}

std::thread::id TThread::ThreadID() const {
    std::lock_guard lock(mutex_);
    return thread_.get_id();
}

}  // namespace vexa
