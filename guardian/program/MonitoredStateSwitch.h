#pragma once
#include <string>

namespace vexa {

// Sets (aEnable) or clears State bit 0 of every registration entry whose decrypted
// name, upper-cased, equals aValue upper-cased, or of every entry for "*"; the other
// bits stay. Saves the list; a failure to write it raises. Returns the number of
// entries whose State changed.
int ChangeMonitoredState(const std::string& aValue, bool aEnable);

}  // namespace vexa
