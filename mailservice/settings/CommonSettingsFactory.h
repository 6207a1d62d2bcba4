#pragma once
#include <functional>

#include "mailservice/settings/CommonSettingsInterface.h"

namespace vexa {

// A new settings object loaded from the registry on every call (nothing is cached).
// Read-only for callers that only read; a writable one saves when its last reference
// goes. A registry failure while loading raises; the object is then not saved.
IMailService_Common_SettingsPtr MailService_Common_Settings(bool aReadOnly);

// Runs aProc under this process's settings lock inside one registry write
// transaction: settings objects made, changed and saved (Save or release) in aProc
// load and save as one step against other processes and threads. When aProc raises,
// nothing it saved stays and the exception passes on.
void MailService_Common_Settings_Transaction(const std::function<void()>& aProc);

}  // namespace vexa
