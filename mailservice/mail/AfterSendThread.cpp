#include "mailservice/mail/AfterSendThread.h"

#include <pthread.h>

#include <utility>

namespace vexa {

TAfterSendThread::TAfterSendThread() : thread_([this] { run(); }) {}

TAfterSendThread::~TAfterSendThread() {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void TAfterSendThread::Post(std::function<void()> aJob) {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
        failure_ = nullptr;
        job_ = std::move(aJob);
        busy_ = true;
    }
    changed_.notify_all();
}

std::exception_ptr TAfterSendThread::Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    return std::exchange(failure_, nullptr);
}

void TAfterSendThread::run() {
    ::pthread_setname_np(::pthread_self(), "after-send");  // as tools list the threads
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return busy_ || ending_; });
        if (busy_) {
            auto job = std::move(job_);
            lock.unlock();
            std::exception_ptr failure;
            try {
                job();
            } catch (...) {
                failure = std::current_exception();
            }
            job = nullptr;  // what the job holds goes before the sender hears it is done
            lock.lock();
            failure_ = failure;
            busy_ = false;
            changed_.notify_all();
        } else {
            return;
        }
    }
}

}  // namespace vexa
