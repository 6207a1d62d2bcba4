#include "platform/registry/KeyPath.h"

#include <algorithm>

namespace vexa::platform {

KeyPath parseKeyPath(const std::string& key) {
    KeyPath p;
    p.absolute = !key.empty() && key.front() == '\\';
    std::size_t start = 0;
    while (start <= key.size()) {
        const std::size_t end = std::min(key.find('\\', start), key.size());
        if (end > start) p.parts.push_back(key.substr(start, end - start));
        start = end + 1;
    }
    return p;
}

std::string joinKeyPath(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += '\\';
        out += part;
    }
    return out;
}

}  // namespace vexa::platform
