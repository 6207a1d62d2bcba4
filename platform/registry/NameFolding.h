#pragma once
#include <string>
#include <string_view>

namespace vexa::platform {

// The form in which the registry compares key and value names: the locale-independent
// one-to-one upper case of platform/text/UpperCase.h ("ß" stays "ß"), so that equal
// names fold to equal texts and the length in characters is kept. Invalid UTF-8 bytes
// are kept as they are.
std::string foldRegistryName(std::string_view name);

}  // namespace vexa::platform
