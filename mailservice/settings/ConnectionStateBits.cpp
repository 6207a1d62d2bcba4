/*
 * Switches bits in one connection's stored state on or off within a registry transaction, leaving
 * its other values alone.
 */
#include "mailservice/settings/ConnectionStateBits.h"

#include "mailservice/settings/CommonSettingsRegistryLayout.h"
#include "platform/registry/RegValueDecode.h"
#include "platform/registry/Registry.h"

namespace vexa {

void ChangeConnectionStateBits(const TGUID& aConnection, std::int64_t aMask, bool aOn) {
    platform::Registry registry(platform::RootKey::LocalMachine, platform::RegAccess::ReadWrite);
    registry.transaction([&] {
        if (!registry.OpenKey(mailsettings::kConnectionsKey + "\\" + GuidToString(aConnection), false)) return;
        const auto stored = registry.GetData(mailsettings::kState);
        const auto state = static_cast<std::int64_t>(platform::storedRegQWord(stored).value_or(0));
        // With state 5 and mask 4, clearing gives 1; with state 1 and mask 4, setting gives 5.
        const std::int64_t changed = aOn ? (state | aMask) : (state & ~aMask);
        // An unchanged value is not written again, but a missing one is, even as 0.
        if (!stored || changed != state)
            registry.WriteQWord(mailsettings::kState, static_cast<std::uint64_t>(changed));
    });
}

}  // namespace vexa
