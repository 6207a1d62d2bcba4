/*
 * Adds a delta to one connection's stored lock count in the machine's registry, with lookup,
 * limits and write inside one transaction, and reports whether the connection was found.
 */
#include "mailservice/settings/ConnectionLockCount.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>

#include "mailservice/settings/CommonSettingsRegistryLayout.h"
#include "mailservice/settings/StoredSettings.h"
#include "platform/registry/Registry.h"

namespace vexa {

bool ChangeConnectionLockCount(const std::string& aDatabaseName, int aDelta) {
    bool found = false;
    // The process lock first, then the hive's write lock: the order of every save.
    std::lock_guard guard(mailsettings::CommonSettingsLock());
    platform::Registry registry(platform::RootKey::LocalMachine, platform::RegAccess::ReadWrite);
    registry.transaction([&] {
        const auto connection = ReadStoredConnectionValues(registry)->FindNamed(aDatabaseName);
        if (!connection) return;
        // Set before the write is tried: the result tells that the connection exists, not that its
        // count changed.
        found = true;
        // Added in 64 bits so the sum cannot overflow before it is limited: 2147483647 plus 1
        // stays 2147483647, and 0 minus 1 stays 0.
        const std::int64_t count =
            std::clamp<std::int64_t>(static_cast<std::int64_t>(connection->LockCount.value_or(0)) + aDelta, 0,
                                     std::numeric_limits<std::int32_t>::max());
        // A missing value is still written, even when the count comes to 0.
        if (connection->LockCount && *connection->LockCount == count) return;
        const std::string path = mailsettings::kConnectionsKey + "\\" + GuidToString(connection->GUID);
        if (!registry.OpenKey(path, false)) return;
        registry.WriteInteger(mailsettings::kLockCount, static_cast<std::int32_t>(count));
    });
    return found;
}

}  // namespace vexa
