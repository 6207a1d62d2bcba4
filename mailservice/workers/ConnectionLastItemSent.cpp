#include "mailservice/workers/ConnectionLastItemSent.h"

#include "mailservice/settings/CommonSettingsRegistryLayout.h"

namespace vexa {

TConnectionLastItemSent::TConnectionLastItemSent(const TGUID& aConnection)
    : registry_(platform::RootKey::LocalMachine, platform::RegAccess::ReadWrite),
      key_(mailsettings::kConnectionsKey + "\\" + GuidToString(aConnection)) {}

void TConnectionLastItemSent::Write(std::int64_t aShippingItemKey) {
    // The key's lookup and the write in one write transaction, each time: the settings
    // window may delete the connection meanwhile, and its key is not made again.
    registry_.transaction([&] {
        if (!registry_.OpenKey(key_, false)) return;
        registry_.WriteQWord(mailsettings::kLastItemSent, static_cast<std::uint64_t>(aShippingItemKey));
    });
}

void WriteConnectionLastItemSent(const TGUID& aConnection, std::int64_t aShippingItemKey) {
    TConnectionLastItemSent(aConnection).Write(aShippingItemKey);
}

}  // namespace vexa
