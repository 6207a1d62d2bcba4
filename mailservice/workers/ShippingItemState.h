#pragma once
#include <cstdint>

namespace vexa {

class TCustomVexaTransaction;

// Adds a state bit (0..15) to a queued mail and mirrors it to the application's folder
// item (1 -> 0, 2 -> 7, 4 -> 6, 8 -> 5). A state outside 0..15 raises
// EVexaMailServiceServiceException "Invalid Shipping items state value (%d)!"; an
// unknown item, or one whose whole status equals the bit, changes nothing.
void SetShippingItemState(TCustomVexaTransaction& aTransaction, std::int64_t aShippingItemKey, std::int32_t aState);

}  // namespace vexa
