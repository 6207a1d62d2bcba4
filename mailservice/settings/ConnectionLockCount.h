#pragma once
#include <string>

namespace vexa {

// Adds aDelta to the "LockCount" of the connection a command names (its database file
// or its GUID, found as the connections list finds it), kept within 0 and the largest
// 32-bit count, as one registry transaction: the lookup and the change see the same
// registry, and only that value is written, so its cost does not grow with the other
// connections or any resting periods. False when no readable connection has that name.
bool ChangeConnectionLockCount(const std::string& aDatabaseName, int aDelta);

}  // namespace vexa
