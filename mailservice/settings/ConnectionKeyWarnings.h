#pragma once
#include <string>

namespace vexa {

// The settings are loaded again and again (every worker cycle, every settings window):
// a connection key that cannot be read is reported once per process, not on every load.
// True the first time this process asks about `aWarning` for that key (name folded).
bool FirstConnectionKeyWarning(const std::string& aKeyName, const std::string& aWarning);

}  // namespace vexa
