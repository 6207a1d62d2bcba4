#include "mailservice/settings/CommonSettingsFactory.h"

#include <memory>

#include "mailservice/settings/CommonSettings.h"
#include "mailservice/settings/CommonSettingsRegistryLayout.h"
#include "mailservice/settings/StoredSettings.h"
#include "platform/registry/Registry.h"

namespace vexa {

IMailService_Common_SettingsPtr MailService_Common_Settings(bool aReadOnly) {
    return std::make_shared<TMailService_Common_Settings>(aReadOnly);
}

void MailService_Common_Settings_Transaction(const std::function<void()>& aProc) {
    // The process lock first, then the hive's write lock: the order of every load and save.
    std::lock_guard guard(mailsettings::CommonSettingsLock());
    platform::Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadWrite);
    reg.transaction(aProc);
}

IConnectionItemPtr MailService_Connection_Settings(const TGUID& aGUID) {
    const auto connection = ReadStoredConnectionNow(aGUID);
    return connection ? ItemFromStored(*connection) : nullptr;
}

}  // namespace vexa
