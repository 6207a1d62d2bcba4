#include "mailservice/core/MailServiceTools.h"

#include <exception>
#include <limits>
#include <mutex>

#include "framework/strings/ServicesStringHelper.h"
#include "mailservice/core/Exceptions.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionLockCount.h"
#include "mailservice/settings/StoredSettings.h"
#include "mailservice/settings/ConnectionsList.h"
#include "platform/sync/NamedMutex.h"

namespace vexa {

namespace {

constexpr std::uint32_t kFirstWaitMs = 10;
constexpr std::uint32_t kWaitStepMs = 100;

// Only TryGetNextConnectionKey takes it.
std::mutex& toolsLock() {
    static std::mutex lock;
    return lock;
}

bool startsWith(const std::string& aText, std::string_view aPrefix) {
    return aText.size() >= aPrefix.size() && aText.compare(0, aPrefix.size(), aPrefix) == 0;
}

std::string maskedLine(const std::string& aLine) {
    static constexpr std::string_view kPassword = "Password:";
    static constexpr std::string_view kSocksProxyPassword = "SocksProxyPassword:";
    if (startsWith(aLine, kPassword) && aLine.size() != kPassword.size()) return "Password: ******";
    if (startsWith(aLine, kSocksProxyPassword) && aLine.size() != kSocksProxyPassword.size())
        return "SocksProxyPassword: ******";
    return aLine;
}

}  // namespace

// ---- TRestoreMutexHandle

TRestoreMutexHandle::TRestoreMutexHandle(const std::string& aName) {
    try {
        FMutex = std::make_unique<platform::NamedMutex>(aName);
    } catch (const std::exception& e) {
        EVexaMailService::RaiseException("The restore lock %s cannot be created: %s", {aName, std::string(e.what())});
    }
}

TRestoreMutexHandle::~TRestoreMutexHandle() { Release(); }

const std::string& TRestoreMutexHandle::Name() const { return FMutex->name(); }

bool TRestoreMutexHandle::Created() const { return FMutex->created(); }

bool TRestoreMutexHandle::TryAcquire(std::uint32_t aTimeoutMs) {
    // A holder that died hands the mutex over (abandoned): it is ours then, and no
    // further wait may follow, or the single release would leave it held.
    switch (FMutex->Wait(aTimeoutMs)) {
        case platform::WaitResult::Signaled:
        case platform::WaitResult::Abandoned:
            FHeld = true;
            return true;
        case platform::WaitResult::Timeout:
            return false;
        case platform::WaitResult::Failed:
            break;
    }
    EVexaMailService::RaiseException("The restore lock %s could not be acquired", {FMutex->name()});
}

void TRestoreMutexHandle::Release() {
    if (!FHeld) return;
    FHeld = false;
    FMutex->Release();
}

// ---- TVexaMail_Service_Tools

bool TVexaMail_Service_Tools::RegisterDatabase(const std::string& aDatabaseFileName) {
    // Registered already (the case of every command but the first on a database): the
    // connections' values tell it, without the settings of all connections and their
    // resting periods. A connection found is never taken away by this process but by a
    // delete, which is no more than a delete right after the registration.
    if (ReadStoredConnectionValues()->FindNamed(aDatabaseFileName)) return true;
    bool registered = false;
    // Lookup and addition in one transaction: a second caller sees the new connection.
    MailService_Common_Settings_Transaction([&] {
        IMailService_Common_SettingsPtr settings = MailService_Common_Settings(false);
        TConnectionsList& connections = settings->GetConnections();
        if (connections.IndexOfConnection(aDatabaseFileName) >= 0) {
            registered = true;
        } else if (!IsGUID(aDatabaseFileName)) {
            connections.AddItem()->SetDatabaseFileName(aDatabaseFileName);
            registered = true;
        }
        settings->Save();
    });
    return registered;
}

bool TVexaMail_Service_Tools::IsDatabaseRegistered(const std::string& aDatabaseFileName) {
    return ReadStoredConnectionValues()->FindNamed(aDatabaseFileName) != nullptr;
}

bool TVexaMail_Service_Tools::NewMailsAvailableForSent(const std::string& aDatabaseFileName) {
    return RegisterDatabase(aDatabaseFileName);
}

std::int64_t TVexaMail_Service_Tools::MailServiceState(const std::string& aDatabaseFileName) {
    const auto connection = ReadStoredConnectionValues()->FindNamed(aDatabaseFileName);
    return connection ? connection->State.value_or(0) : 0;
}

bool TVexaMail_Service_Tools::DatabaseBeginRestore(const std::string& aDatabaseFileName) {
    return ChangeLockCount(aDatabaseFileName, +1);
}

bool TVexaMail_Service_Tools::DatabaseEndRestore(const std::string& aDatabaseFileName) {
    return ChangeLockCount(aDatabaseFileName, -1);
}

bool TVexaMail_Service_Tools::ChangeLockCount(const std::string& aDatabaseFileName, int aDelta) {
    TMutexHandle mutex;
    bool owner = false;
    if (!GetMutexHandle(aDatabaseFileName, mutex, owner)) return false;
    // Changed while the mutex is held; the handle releases it also when this fails. Only
    // the count is written: a lock costs the same however many periods are stored.
    ChangeConnectionLockCount(aDatabaseFileName, aDelta);
    ReleaseMutexHandle(mutex, owner);
    return true;
}

bool TVexaMail_Service_Tools::GetMutexHandle(const std::string& aDatabaseFileName, TMutexHandle& aMutexHandle,
                                             bool& aOwner, const TNotificationEvent& aOnTimeOut) {
    aMutexHandle.reset();
    aOwner = false;
    if (!RegisterDatabase(aDatabaseFileName)) return false;
    const auto connection = ReadStoredConnectionValues()->FindNamed(aDatabaseFileName);
    if (!connection)
        EVexaMailService::RaiseException("No registration found for the database \"%s\"!", {aDatabaseFileName});
    const std::string key = GuidToString(connection->GUID);
    auto handle = std::make_unique<TRestoreMutexHandle>(RestoreMutexName(key));
    const bool created = handle->Created();
    if (!handle->TryAcquire(kFirstWaitMs)) {
        if (aOnTimeOut) aOnTimeOut();
        // The callers are service threads: there are no window messages to process
        // between the steps.
        while (!handle->TryAcquire(kWaitStepMs)) {
        }
    }
    aMutexHandle = std::move(handle);
    aOwner = created;
    return true;
}

void TVexaMail_Service_Tools::ReleaseMutexHandle(TMutexHandle& aMutexHandle, bool /*aOwner*/) {
    // The handle is closed whether or not this process made the mutex: a handle left
    // open would only leak.
    if (aMutexHandle) aMutexHandle->Release();
    aMutexHandle.reset();
}

bool TVexaMail_Service_Tools::TryGetNextConnectionKey(std::string& aKey) {
    std::lock_guard guard(toolsLock());
    aKey = MailService_Common_Settings(true)->GetConnections().NextConnectionKey();
    return true;
}

std::string TVexaMail_Service_Tools::RestoreMutexName(const std::string& aConnectionKey) {
    std::string name = TServicesStringHelper::ToUpper(aConnectionKey);
    for (char& c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
    return "Global\\" + name;
}

void TVexaMail_Service_Tools::LogDataFixPasswordVisibility(std::vector<std::string>& aLogData) {
    for (std::string& line : aLogData) line = maskedLine(line);
}

void TVexaMail_Service_Tools::LogDataFixPasswordVisibility(TStringList& aLogData) {
    for (int i = 0; i < aLogData.Count(); ++i) aLogData.SetString(i, maskedLine(aLogData[i]));
}

std::string TVexaMail_Service_Tools::LogDataFixPasswordVisibility(const std::string& aLogData) {
    std::string result;
    UseStringList([&](TStringList& lines) {
        lines.SetText(aLogData);
        LogDataFixPasswordVisibility(lines);
        result = lines.Text();
    });
    return result;
}

}  // namespace vexa
