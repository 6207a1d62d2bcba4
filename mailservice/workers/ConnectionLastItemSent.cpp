#include "mailservice/workers/ConnectionLastItemSent.h"

#include "mailservice/settings/CommonSettingsRegistryLayout.h"
#include "platform/registry/Registry.h"

namespace vexa {

void WriteConnectionLastItemSent(const TGUID& aConnection, std::int64_t aShippingItemKey) {
    platform::Registry registry(platform::RootKey::LocalMachine, platform::RegAccess::ReadWrite);
    // The key's lookup and the write in one write transaction: one commit, microseconds.
    registry.transaction([&] {
        if (!registry.OpenKey(mailsettings::kConnectionsKey + "\\" + GuidToString(aConnection), false)) return;
        registry.WriteQWord(mailsettings::kLastItemSent, static_cast<std::uint64_t>(aShippingItemKey));
    });
}

}  // namespace vexa
