#pragma once
#include <string>

namespace vexa::platform {

// True the first time this process is told of this key: an obstacle met on every restart
// of a service (once a second) or on every lock is reported once, while a new thing put
// in the way (another key) is reported again. Bounded: after many keys a warning may
// come again.
bool FirstNoticeOf(const std::string& key);

}  // namespace vexa::platform
