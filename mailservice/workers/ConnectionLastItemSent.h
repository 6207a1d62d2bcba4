#pragma once
#include <cstdint>

#include "framework/core/Guid.h"

namespace vexa {

// Writes the connection's "LastItemSent" as one registry value (one atomic write, no
// settings save). A connection whose key is gone is not created again.
void WriteConnectionLastItemSent(const TGUID& aConnection, std::int64_t aShippingItemKey);

}  // namespace vexa
