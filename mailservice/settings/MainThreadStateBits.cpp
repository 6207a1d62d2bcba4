#include "mailservice/settings/MainThreadStateBits.h"

#include "mailservice/settings/CommonSettingsRegistryLayout.h"
#include "platform/registry/RegValueDecode.h"
#include "platform/registry/Registry.h"

namespace vexa {

void ChangeMainThreadStateBits(std::int64_t aMask, bool aOn) {
    platform::Registry registry(platform::RootKey::LocalMachine, platform::RegAccess::ReadWrite);
    registry.transaction([&] {
        if (!registry.OpenKey(mailsettings::kCommonKey, true))
            throw platform::ERegistryException::createKeyFailed(mailsettings::kCommonKey);
        const auto stored = registry.GetData(mailsettings::kCommonState);
        const auto state = static_cast<std::int64_t>(platform::storedRegQWord(stored).value_or(0));
        const std::int64_t changed = aOn ? (state | aMask) : (state & ~aMask);
        if (!stored || changed != state)
            registry.WriteQWord(mailsettings::kCommonState, static_cast<std::uint64_t>(changed));
    });
}

}  // namespace vexa
