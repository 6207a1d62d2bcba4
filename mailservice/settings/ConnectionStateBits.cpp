#include "mailservice/settings/ConnectionStateBits.h"

#include "mailservice/settings/CommonSettingsRegistryLayout.h"
#include "platform/registry/Registry.h"

namespace vexa {

void ChangeConnectionStateBits(const TGUID& aConnection, std::int64_t aMask, bool aOn) {
    platform::Registry registry(platform::RootKey::LocalMachine, platform::RegAccess::ReadWrite);
    registry.transaction([&] {
        if (!registry.OpenKey(mailsettings::kConnectionsKey + "\\" + GuidToString(aConnection), false)) return;
        const auto stored = registry.GetData(mailsettings::kState);
        const std::int64_t state = stored && stored->type == platform::RegType::QWord && stored->data.size() == 8
                                       ? static_cast<std::int64_t>(registry.ReadQWord(mailsettings::kState))
                                       : 0;
        const std::int64_t changed = aOn ? (state | aMask) : (state & ~aMask);
        if (!stored || changed != state)
            registry.WriteQWord(mailsettings::kState, static_cast<std::uint64_t>(changed));
    });
}

}  // namespace vexa
