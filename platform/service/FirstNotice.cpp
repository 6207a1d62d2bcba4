#include "platform/service/FirstNotice.h"

#include <mutex>
#include <set>

namespace vexa::platform {

bool FirstNoticeOf(const std::string& key) {
    static std::mutex lock;
    static std::set<std::string> noticed;
    std::lock_guard guard(lock);
    if (noticed.size() >= 1024) noticed.clear();  // bounded; at worst a warning again
    return noticed.insert(key).second;
}

}  // namespace vexa::platform
