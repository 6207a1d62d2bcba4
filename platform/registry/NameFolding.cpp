#include "platform/registry/NameFolding.h"

#include "platform/text/UpperCase.h"

namespace vexa::platform {

std::string foldRegistryName(std::string_view name) { return toUpperUtf8(name); }

}  // namespace vexa::platform
