#include "platform/sync/ClientLock.h"

#include <mutex>

namespace vexa::platform {

namespace {

std::recursive_mutex& clientMutex() {
    static std::recursive_mutex m;
    return m;
}

}  // namespace

bool ClientLock::Lock() {
    clientMutex().lock();
    return true;
}

bool ClientLock::TryLock() { return clientMutex().try_lock(); }

void ClientLock::Unlock() { clientMutex().unlock(); }

}  // namespace vexa::platform
