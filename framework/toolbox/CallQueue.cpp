#include "framework/toolbox/CallQueue.h"

namespace vexa {

namespace {
// The queue a thread's waiting caller serves; per thread, so no lock is needed.
thread_local CallQueue* callerQueue = nullptr;
}  // namespace

CallQueue::~CallQueue() { Close(); }

void CallQueue::Call(const std::function<void()>& aCall) {
    auto entry = std::make_shared<Pending>();
    entry->call = &aCall;
    std::function<void()> posted;
    {
        std::lock_guard g(lock_);
        if (closed_) throw ECallQueueClosed("The calling thread no longer accepts calls");
        pending_.push_back(entry);
        posted = posted_;
    }
    changed_.notify_all();
    if (posted) posted();
    std::unique_lock lk(lock_);
    changed_.wait(lk, [&] { return entry->done; });
    if (entry->rejected) throw ECallQueueClosed("The calling thread no longer accepts calls");
    if (entry->error) std::rethrow_exception(entry->error);
}

std::size_t CallQueue::ServePending() {
    std::size_t served = 0;
    for (;;) {
        std::shared_ptr<Pending> entry;
        {
            std::lock_guard g(lock_);
            if (pending_.empty()) return served;
            entry = pending_.front();
            pending_.pop_front();
        }
        std::exception_ptr error;
        try {
            if (*entry->call) (*entry->call)();
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard g(lock_);
            entry->error = error;
            entry->done = true;
        }
        changed_.notify_all();
        ++served;
    }
}

bool CallQueue::WaitAndServe(std::chrono::milliseconds aTimeout) {
    {
        std::unique_lock lk(lock_);
        changed_.wait_for(lk, aTimeout, [&] { return woken_ || closed_ || !pending_.empty(); });
        woken_ = false;
    }
    ServePending();
    std::lock_guard g(lock_);
    return !closed_;
}

void CallQueue::Wake() {
    {
        std::lock_guard g(lock_);
        woken_ = true;
    }
    changed_.notify_all();
}

void CallQueue::Close() {
    {
        std::lock_guard g(lock_);
        closed_ = true;
        for (auto& entry : pending_) {
            entry->rejected = true;
            entry->done = true;
        }
        pending_.clear();
    }
    changed_.notify_all();
}

void CallQueue::SetPostedHandler(std::function<void()> aHandler) {
    std::lock_guard g(lock_);
    posted_ = std::move(aHandler);
}

CallQueue* CallQueue::OfCaller() { return callerQueue; }

void CallQueue::RunInCaller(const std::function<void()>& aCall) {
    if (auto* queue = callerQueue) queue->Call(aCall);
    else if (aCall) aCall();
}

CallQueue::CallerScope::CallerScope(CallQueue& aQueue) : previous_(callerQueue) { callerQueue = &aQueue; }

CallQueue::CallerScope::~CallerScope() { callerQueue = previous_; }

}  // namespace vexa
