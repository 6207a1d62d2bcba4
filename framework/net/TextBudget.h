#pragma once
#include <atomic>
#include <cstddef>

#include "framework/net/ComException.h"

namespace vexa {

// The memory that the texts received from peers may take at once, across every
// connection of a command server. A text arrives in pieces and a text that is not UTF-8
// grows threefold when it is repaired, so without a shared bound a few hundred peers at
// the string limit would take gigabytes; with it, a peer whose text does not fit is
// refused (ETextBudgetExceeded) and the others go on. Thread-safe.
class TTextBudget {
public:
    explicit TTextBudget(std::size_t aLimit) : FLimit(aLimit) {}
    TTextBudget(const TTextBudget&) = delete;
    TTextBudget& operator=(const TTextBudget&) = delete;

    // Takes aBytes of the budget; false, with nothing taken, when they do not fit.
    bool TryTake(std::size_t aBytes) noexcept;
    void Give(std::size_t aBytes) noexcept;
    std::size_t InUse() const noexcept { return FInUse.load(); }
    std::size_t Limit() const noexcept { return FLimit; }

private:
    const std::size_t FLimit;
    std::atomic<std::size_t> FInUse{0};
};

// A text from a peer did not fit into the server's budget for texts.
class ETextBudgetExceeded : public ECom_Exception {
public:
    ETextBudgetExceeded()
        : ECom_Exception("The command server has no room for more texts from its clients just now; try again later.") {}
};

}  // namespace vexa
