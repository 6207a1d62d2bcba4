#include "mailservice/mail/AfterSendWork.h"

#include <utility>

namespace vexa {

void TAfterSendWork::Queue(TAfterSendStepKind aKind, std::function<void()> aStep) {
    (aKind == TAfterSendStepKind::BeforeNextContent ? beforeNextContent_ : anyTime_).push_back(std::move(aStep));
}

void TAfterSendWork::run(std::deque<std::function<void()>>& aQueue) {
    // Taken off first: a step may queue further steps.
    std::function<void()> step = std::move(aQueue.front());
    aQueue.pop_front();
    try {
        step();
    } catch (...) {
        if (!failure_) failure_ = std::current_exception();
    }
}

bool TAfterSendWork::RunOne() {
    if (!beforeNextContent_.empty()) run(beforeNextContent_);
    else if (!anyTime_.empty()) run(anyTime_);
    else return false;
    return true;
}

bool TAfterSendWork::RunOne(TAfterSendStepKind aKind) {
    auto& queue = aKind == TAfterSendStepKind::BeforeNextContent ? beforeNextContent_ : anyTime_;
    if (queue.empty()) return false;
    run(queue);
    return true;
}

void TAfterSendWork::RunBeforeNextContent() {
    while (!beforeNextContent_.empty()) run(beforeNextContent_);
}

void TAfterSendWork::RunAll() {
    while (RunOne()) {
    }
}

std::exception_ptr TAfterSendWork::TakeFailure() { return std::exchange(failure_, nullptr); }

}  // namespace vexa
