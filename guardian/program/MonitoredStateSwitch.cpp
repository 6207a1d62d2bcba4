/*
 * Switches the monitoring bit of the entries whose name matches, or of all of them for "*", and
 * saves the list once at the end, even when no State changed.
 */
#include "guardian/program/MonitoredStateSwitch.h"

#include "framework/registration/CommonSettingsFactory.h"
#include "guardian/program/GuardianSwitches.h"
#include "platform/text/UpperCase.h"

namespace vexa {

namespace {

constexpr std::int32_t kStateMonitored = 1;

// The entry's name upper-cased; empty when its token cannot be decrypted (such an
// entry still matches "*").
std::string upperName(const IVEXAServices_ServiceItem& item) {
    try {
        return platform::toUpperUtf8(item.GetServiceName());
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

int ChangeMonitoredState(const std::string& aValue, bool aEnable) {
    const std::string value = platform::toUpperUtf8(aValue);
    auto settings = GuardianServices_Common_Settings(false);
    auto items = settings->GetServiceItems();
    int changed = 0;
    for (int i = 0; i < items->Count(); ++i) {
        auto item = items->GetItem(i);
        // An undecryptable name comes back empty and would equal an empty value, so the second
        // test keeps an empty value from touching such an entry.
        if (!TGuardianSwitches::MatchesAnyText(value, {"*", upperName(*item)}) || value.empty()) continue;
        const std::int32_t state = item->GetState();
        // State 2 becomes 3 when enabling, and 3 becomes 2 when disabling.
        const std::int32_t wanted = aEnable ? (state | kStateMonitored) : (state & ~kStateMonitored);
        if (wanted == state) continue;
        item->SetState(wanted);
        ++changed;
    }
    settings->Save();
    return changed;
}

}  // namespace vexa
