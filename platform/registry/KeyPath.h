#pragma once
#include <string>
#include <vector>

namespace vexa::platform {

// A registry key path: "\" separates the names; a leading "\" makes it absolute (from
// the root), else it is relative to the open key. Empty names (doubled or trailing
// separators) are dropped.
struct KeyPath {
    bool absolute = false;
    std::vector<std::string> parts;
};

KeyPath parseKeyPath(const std::string& key);
// The names joined with "\", without a leading one.
std::string joinKeyPath(const std::vector<std::string>& parts);

}  // namespace vexa::platform
