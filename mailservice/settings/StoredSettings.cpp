#include "mailservice/settings/StoredSettings.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>

#include "framework/core/Exception.h"
#include "mailservice/settings/CommonSettingsRegistryLayout.h"
#include "mailservice/settings/ConnectionKeyWarnings.h"
#include "platform/registry/NameFolding.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistrySnapshot.h"
#include "framework/service/ServicesTools.h"
#include "platform/text/UpperCase.h"

namespace vexa {

using namespace mailsettings;
using platform::Registry;

namespace {

// The last branch read outside a transaction, with the hive's change stamp taken before
// it was read. Guarded by the settings lock.
struct TLastRead {
    std::string HiveFile;
    std::uint64_t Stamp = 0;
    std::uint64_t Read = 0;  // its number among the reads of the branch
    TStoredSettingsPtr Settings;
};

TLastRead& lastRead() {
    static TLastRead last;
    return last;
}

// Reads of the branch begun so far (outside the settings lock: a caller notes it before
// it waits for the lock).
std::atomic<std::uint64_t>& readsBegun() {
    static std::atomic<std::uint64_t> begun{0};
    return begun;
}

// The connection keys' values and the presence of their subkeys: the periods lie one
// level further down.
constexpr std::int64_t kConnectionValuesDepth = 2;

TStoredSettingsPtr parseConnectionValues(std::optional<platform::RegistrySnapshot> aSnapshot) {
    auto settings = std::make_shared<TStoredSettings>();
    if (!aSnapshot) return settings;
    settings->HasConnectionsKey = true;
    for (const std::string& keyName : aSnapshot->GetKeyNames()) {
        TStoredConnectionKey entry{keyName, nullptr, {}};
        try {
            entry.Connection =
                std::make_shared<const TStoredConnection>(ReadStoredConnection(*aSnapshot, keyName, false));
        } catch (const std::exception& e) {
            entry.Error = e.what();  // the full read logs it
        }
        settings->Index.emplace(platform::foldRegistryName(keyName), settings->Connections.size());
        settings->Connections.push_back(std::move(entry));
    }
    return settings;
}

// The last read of the connections' values outside a transaction, with the change stamp
// taken before it. Its own lock: a lookup never waits for a full read of the branch.
struct TLastValuesRead {
    std::mutex Lock;
    std::string HiveFile;
    std::uint64_t Stamp = 0;
    TStoredSettingsPtr Settings;
};

TLastValuesRead& lastValuesRead() {
    static TLastValuesRead last;
    return last;
}

TStoredSettingsPtr parse(std::optional<platform::RegistrySnapshot> aSnapshot) {
    auto settings = std::make_shared<TStoredSettings>();
    if (!aSnapshot) return settings;
    platform::RegistrySnapshot& reg = *aSnapshot;
    if (reg.OpenKeyReadOnly(kCommonKey)) {
        settings->HasCommonKey = true;
        settings->Common = ReadStoredCommon(reg, true);
    }
    if (!reg.OpenKeyReadOnly(kConnectionsKey)) return settings;
    settings->HasConnectionsKey = true;
    for (const std::string& keyName : reg.GetKeyNames()) {
        TStoredConnectionKey entry{keyName, nullptr, {}};
        try {
            entry.Connection =
                std::make_shared<const TStoredConnection>(ReadStoredConnection(reg, keyName, true));
        } catch (const std::exception& e) {
            entry.Error = e.what();
            if (FirstConnectionKeyWarning(keyName, "read"))
                LogSettingsEvent(
                    platform::EventType::Warning,
                    "The connection key '" + keyName + "' is unreadable and was skipped: " + e.what());
        }
        settings->Index.emplace(platform::foldRegistryName(keyName), settings->Connections.size());
        settings->Connections.push_back(std::move(entry));
    }
    return settings;
}

// aArrived: readsBegun() when the caller came, before it waited for the settings lock.
TStoredSettingsPtr read(Registry& aReg, bool aRenameOld, std::uint64_t aArrived) {
    TLastRead& last = lastRead();
    // What this thread wrote in its running transaction is in no other read.
    const bool ownWrites = aReg.WroteInTransaction();
    const bool sameHive = last.Settings && last.HiveFile == aReg.HiveFile();
    // A read begun after the caller came shows every change made before: while writers
    // keep the registry changing, waiting callers share one read instead of each
    // reading again.
    if (sameHive && !ownWrites && last.Read > aArrived) return last.Settings;
    std::optional<std::uint64_t> stamp = aReg.ChangeStamp();
    // Unchanged since the last read: also an older key that could not be renamed then
    // cannot be now.
    if (stamp && sameHive && last.Stamp == *stamp) return last.Settings;
    if (aRenameOld) {
        RenameOldConnectionKeys();
        stamp = aReg.ChangeStamp();
    }
    const std::uint64_t number = ++readsBegun();
    TStoredSettingsPtr settings = parse(platform::RegistrySnapshot::Read(aReg, kMainKey));
    // The copy of a branch with thousands of resting periods takes tens of MB for a
    // moment, each time in the arena of the thread that read; handed back, they do not
    // add up across the arenas.
    ::malloc_trim(0);
    // Read after the stamp was taken: a change in between moves the stamp on for the
    // next reader, which then reads again. A read after this thread's own writes in its
    // running transaction is kept from others: they may still be undone.
    if (stamp && !aReg.WroteInTransaction()) last = TLastRead{aReg.HiveFile(), *stamp, number, settings};
    return settings;
}

}  // namespace

const TStoredConnectionKey* TStoredSettings::FindKey(const std::string& aKeyName) const {
    const auto it = Index.find(platform::foldRegistryName(aKeyName));
    return it == Index.end() ? nullptr : &Connections[it->second];
}

const TStoredConnection* TStoredSettings::FindConnection(const TGUID& aGUID) const {
    const TStoredConnectionKey* key = FindKey(GuidToString(aGUID));
    return key && key->Connection && key->Connection->GUID == aGUID ? key->Connection.get() : nullptr;
}

TStoredSettingsPtr ReadStoredSettings() {
    const std::uint64_t arrived = readsBegun().load();
    std::lock_guard guard(CommonSettingsLock());
    Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadOnly);
    return read(reg, true, arrived);
}

std::shared_ptr<const TStoredConnection> TStoredSettings::FindNamed(const std::string& aDatabaseName) const {
    const bool byKey = TVEXA_Services_Tools::IsGUID(aDatabaseName);
    const std::string wanted = byKey ? aDatabaseName : platform::toUpperUtf8(aDatabaseName);
    for (const TStoredConnectionKey& key : Connections) {
        if (!key.Connection) continue;
        const bool found = byKey ? GuidToString(key.Connection->GUID) == wanted
                                 : platform::toUpperUtf8(key.Connection->DatabaseName.value_or("")) == wanted;
        if (found) return key.Connection;
    }
    return nullptr;
}

TStoredSettingsPtr ReadStoredConnectionValues() {
    Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadOnly);
    TLastValuesRead& last = lastValuesRead();
    std::lock_guard guard(last.Lock);
    const std::optional<std::uint64_t> stamp = reg.ChangeStamp();
    if (stamp && last.Settings && last.HiveFile == reg.HiveFile() && last.Stamp == *stamp && !reg.WroteInTransaction())
        return last.Settings;
    TStoredSettingsPtr settings =
        parseConnectionValues(platform::RegistrySnapshot::Read(reg, kConnectionsKey, kConnectionValuesDepth));
    // Read after the stamp was taken: a change in between moves it on for the next reader.
    // A read after this thread's own writes in its running transaction is kept from
    // others: they may still be undone.
    if (stamp && !reg.WroteInTransaction()) {
        last.HiveFile = reg.HiveFile();
        last.Stamp = *stamp;
        last.Settings = settings;
    }
    return settings;
}

TStoredSettingsPtr ReadStoredConnectionValues(Registry& aReg) {
    return parseConnectionValues(platform::RegistrySnapshot::Read(aReg, kConnectionsKey, kConnectionValuesDepth));
}

TStoredSettingsPtr ReadStoredSettings(Registry& aReg) {
    const std::uint64_t arrived = readsBegun().load();
    std::lock_guard guard(CommonSettingsLock());
    return read(aReg, false, arrived);
}

namespace {

// The shared read when it shows the registry as it is now; null when it may not (or the
// settings lock is busy: then the caller reads its key itself rather than wait).
TStoredSettingsPtr currentSharedRead(Registry& aReg, std::uint64_t aArrived) {
    std::unique_lock lock(CommonSettingsLock(), std::try_to_lock);
    if (!lock.owns_lock()) return nullptr;
    const TLastRead& last = lastRead();
    if (!last.Settings || last.HiveFile != aReg.HiveFile() || aReg.WroteInTransaction()) return nullptr;
    if (last.Read > aArrived) return last.Settings;
    const auto stamp = aReg.ChangeStamp();
    return stamp && *stamp == last.Stamp ? last.Settings : nullptr;
}

}  // namespace

std::shared_ptr<const TStoredConnection> ReadStoredConnectionNow(const TGUID& aGUID) {
    const std::uint64_t arrived = readsBegun().load();
    Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadOnly);
    const std::string key = GuidToString(aGUID);
    if (const TStoredSettingsPtr shared = currentSharedRead(reg, arrived)) {
        const TStoredConnectionKey* stored = shared->FindKey(key);
        return stored && stored->Connection && stored->Connection->GUID == aGUID ? stored->Connection : nullptr;
    }
    auto snapshot = platform::RegistrySnapshot::Read(reg, kConnectionsKey + "\\" + key);
    if (!snapshot) return nullptr;
    try {
        auto connection = std::make_shared<const TStoredConnection>(ReadStoredConnection(*snapshot, key, true));
        return connection->GUID == aGUID ? connection : nullptr;
    } catch (const std::exception&) {
        return nullptr;  // unreadable: not there for the workers (the full read logs why)
    }
}

TStoredCommon ReadStoredCommonNow() {
    const std::uint64_t arrived = readsBegun().load();
    Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadOnly);
    if (const TStoredSettingsPtr shared = currentSharedRead(reg, arrived)) return shared->Common;
    auto snapshot = platform::RegistrySnapshot::Read(reg, kCommonKey);
    return snapshot ? ReadStoredCommon(*snapshot, false) : TStoredCommon{};
}

void RenameOldConnectionKeys() {
    std::vector<std::string> oldKeys;
    {
        Registry reader(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadOnly);
        if (!reader.OpenKeyReadOnly(kConnectionsKey)) return;
        for (const std::string& name : reader.GetKeyNames())
            if (StartsWithRegistryName(name, kOldConnectionKeyPrefix)) oldKeys.push_back(name);
    }
    // Done for read-only objects too: it only gives the keys the name the save uses.
    for (const std::string& name : oldKeys) {
        try {
            Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadWrite);
            reg.transaction([&] {
                if (!reg.OpenKeyReadOnly(kConnectionsKey + "\\" + name)) return;
                const auto target = ReadDefaultText(reg);
                if (!target || target->empty()) return;
                if (!IsGUIDText(*target))
                    throw Exception("its default value '" + *target + "' is no connection GUID");
                if (!reg.OpenKey(kConnectionsKey, false) || !reg.RenameKey(name, *target))
                    throw Exception("it cannot be renamed to '" + *target + "'");
            });
        } catch (const std::exception& e) {
            if (FirstConnectionKeyWarning(name, "rename"))
                LogSettingsEvent(platform::EventType::Warning,
                                 "The connection key '" + name + "' was not renamed: " + e.what());
        }
    }
}

}  // namespace vexa
