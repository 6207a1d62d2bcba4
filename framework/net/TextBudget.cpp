/*
 * Counts bytes against a shared limit without a lock; comparing with FLimit - aBytes keeps the sum
 * from overflowing.
 */
#include "framework/net/TextBudget.h"

namespace vexa {

bool TTextBudget::TryTake(std::size_t aBytes) noexcept {
    std::size_t used = FInUse.load();
    do {
        if (aBytes > FLimit || used > FLimit - aBytes) return false;
    } while (!FInUse.compare_exchange_weak(used, used + aBytes));
    return true;
}

void TTextBudget::Give(std::size_t aBytes) noexcept { FInUse.fetch_sub(aBytes); }

}  // namespace vexa
