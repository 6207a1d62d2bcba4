#include "mailservice/mail/AfterSendWork.h"

#include <utility>

namespace vexa {

std::deque<std::function<void()>>& TAfterSendWork::queue(TAfterSendStepKind aKind) {
    return aKind == TAfterSendStepKind::BeforeNextContent ? beforeNextContent_ : anyTime_;
}

void TAfterSendWork::Queue(TAfterSendStepKind aKind, std::function<void()> aStep) {
    queue(aKind).push_back(std::move(aStep));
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

bool TAfterSendWork::RunOne(TAfterSendStepKind aKind) {
    auto& steps = queue(aKind);
    if (steps.empty()) return false;
    run(steps);
    return true;
}

void TAfterSendWork::RunAll(TAfterSendStepKind aKind) {
    while (RunOne(aKind)) {
    }
}

void TAfterSendWork::RunAll() {
    RunAll(TAfterSendStepKind::BeforeNextContent);
    RunAll(TAfterSendStepKind::AnyTime);
}

std::exception_ptr TAfterSendWork::TakeFailure() { return std::exchange(failure_, nullptr); }

}  // namespace vexa
