#pragma once
#include <functional>

#include "framework/core/Guid.h"
#include "mailservice/settings/CommonSettingsInterface.h"
#include "mailservice/settings/ConnectionItem.h"

namespace vexa {

// A new settings object with the registry's values as of the call: every call sees what
// any process stored before it. (The branch read is shared while the hive stays
// unchanged; the object itself is never shared.) Read-only for callers that only read; a writable one saves when its last reference
// goes. A registry failure while loading raises; the object is then not saved.
IMailService_Common_SettingsPtr MailService_Common_Settings(bool aReadOnly);

// Runs aProc under this process's settings lock inside one registry write
// transaction: settings objects made, changed and saved (Save or release) in aProc
// load and save as one step against other processes and threads. When aProc raises,
// nothing it saved stays and the exception passes on.
void MailService_Common_Settings_Transaction(const std::function<void()>& aProc);

// One connection as the registry holds it now: a new item in no list, or null when no
// readable connection has that GUID. What a worker's check needs, without the items of
// every other connection.
IConnectionItemPtr MailService_Connection_Settings(const TGUID& aGUID);

}  // namespace vexa
