#pragma once
#include <string>
#include <string_view>

namespace vexa::platform {

// The form in which the registry compares key and value names: every letter mapped to
// upper case one-to-one, keeping the length in characters (ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic letters; "ß" stays "ß"), independent of the locale.
// Invalid UTF-8 bytes are kept as they are.
std::string foldRegistryName(std::string_view name);

}  // namespace vexa::platform
