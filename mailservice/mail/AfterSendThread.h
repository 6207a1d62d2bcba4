#pragma once
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace vexa {

// The second thread of a send call on which the after-send actions run while the next
// message goes out: one job at a time, handed over by the sending thread, which waits for
// the job before it lets the next message be delivered. A job's exception is kept and
// handed back by Wait, on the sending thread.
class TAfterSendThread {
public:
    TAfterSendThread();
    ~TAfterSendThread();  // waits for the job in hand, then ends the thread
    TAfterSendThread(const TAfterSendThread&) = delete;
    TAfterSendThread& operator=(const TAfterSendThread&) = delete;

    // Waits for the job in hand (its exception is dropped: Wait first to see it), then
    // hands over the next.
    void Post(std::function<void()> aJob);
    // Waits until no job is in hand; the exception of the last job, if it raised one.
    std::exception_ptr Wait();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    std::exception_ptr failure_;
    bool busy_ = false;
    bool ending_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace vexa
