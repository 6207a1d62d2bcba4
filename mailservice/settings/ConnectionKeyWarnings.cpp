#include "mailservice/settings/ConnectionKeyWarnings.h"

#include <mutex>
#include <set>
#include <utility>

#include "platform/registry/NameFolding.h"

namespace vexa {

bool FirstConnectionKeyWarning(const std::string& aKeyName, const std::string& aWarning) {
    // Made on first use; lives for the process, as the warnings it records.
    static std::mutex lock;
    static std::set<std::pair<std::string, std::string>> warned;
    std::lock_guard<std::mutex> guard(lock);
    return warned.emplace(platform::foldRegistryName(aKeyName), aWarning).second;
}

}  // namespace vexa
