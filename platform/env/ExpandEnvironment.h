#pragma once
#include <string>
#include <string_view>

namespace vexa::platform {

// Expands %NAME% references with the values of environment variables, the way the
// platform's ExpandEnvironmentStrings did: a defined name is replaced by its value
// (names compare exactly, as the environment here is case-sensitive); an unknown name,
// an empty name ("%%") and a "%" without a closing one stay as written. Values are not
// expanded again.
std::string expandEnvironmentStrings(std::string_view text);

}  // namespace vexa::platform
