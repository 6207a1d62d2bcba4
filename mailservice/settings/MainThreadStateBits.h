#pragma once
#include <cstdint>

namespace vexa {

// Sets (aOn) or clears the bits aMask in the common "State" (the main threads' running
// bit) as one registry transaction, as ChangeConnectionStateBits does for a connection:
// the other bits stay as they are and the cost does not grow with the settings stored.
// The main key and "Common" are made when missing; a "State" that is missing or not a
// REG_QWORD is taken as 0.
void ChangeMainThreadStateBits(std::int64_t aMask, bool aOn);

}  // namespace vexa
