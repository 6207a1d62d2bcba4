#pragma once
#include <cstdint>

#include "framework/core/Guid.h"

namespace vexa {

// Sets (aOn) or clears the bits aMask in the connection's "State" as one registry
// transaction: the value is read, changed and written under the hive's write lock, so
// the other bits (another worker's, written at the same moment by this or another
// process) stay as they are, and its cost does not grow with the number of connections.
// A connection whose key is gone is not created again; a "State" that is missing or not
// a REG_QWORD is taken as 0.
void ChangeConnectionStateBits(const TGUID& aConnection, std::int64_t aMask, bool aOn);

}  // namespace vexa
