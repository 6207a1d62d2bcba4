#include "platform/registry/NameFolding.h"

#include "platform/text/UpperCase.h"

namespace vexa::platform {

std::string foldRegistryName(std::string_view name) {
    // Nearly every name is ASCII: folded here without decoding (the same result).
    std::string folded(name);
    for (char& c : folded) {
        if (static_cast<unsigned char>(c) >= 0x80) return toUpperUtf8(name);
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return folded;
}

}  // namespace vexa::platform
