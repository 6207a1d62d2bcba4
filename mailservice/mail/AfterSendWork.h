#pragma once
#include <deque>
#include <exception>
#include <functional>

namespace vexa {

// When a queued step must have run.
enum class TAfterSendStepKind {
    // Before the next message's content goes out: what must be final before another
    // message can be delivered (the record of the one before it).
    BeforeNextContent,
    // At any time before the send call ends.
    AnyTime,
};

// The steps the after-send actions leave to be done while the next message goes out. The
// sending thread runs one each time it has written to the server and waits for its reply,
// so the work overlaps the server's instead of adding to the exchange; each step should
// be short (a statement or two, a commit). No thread of its own: steps of a kind run in
// the order queued, on the sending thread. A step's exception is kept (the first one)
// until taken; the steps after it still run.
class TAfterSendWork {
public:
    void Queue(TAfterSendStepKind aKind, std::function<void()> aStep);
    // Runs the next step of that kind; false when none was left.
    bool RunOne(TAfterSendStepKind aKind);
    // Runs every step of that kind.
    void RunAll(TAfterSendStepKind aKind);
    // Runs every step, the BeforeNextContent ones first.
    void RunAll();
    bool Empty() const { return beforeNextContent_.empty() && anyTime_.empty(); }
    // The first exception of a step since the last call, if one raised.
    std::exception_ptr TakeFailure();

private:
    std::deque<std::function<void()>>& queue(TAfterSendStepKind aKind);
    void run(std::deque<std::function<void()>>& aQueue);

    std::deque<std::function<void()>> beforeNextContent_;
    std::deque<std::function<void()>> anyTime_;
    std::exception_ptr failure_;
};

}  // namespace vexa
