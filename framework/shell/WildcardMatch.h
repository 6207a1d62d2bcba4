#pragma once
#include <string>

namespace vexa {

// Whether a name holds "*" or "?".
bool HasWildcard(const std::string& aName);
// The platform's wildcard match of one name: "*" any run of characters, "?" exactly one
// character (not byte), "*.*" every name (also one without a dot). Exact in case.
bool WildcardMatches(const std::string& aPattern, const std::string& aName);

}  // namespace vexa
