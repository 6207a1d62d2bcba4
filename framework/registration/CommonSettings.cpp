#include "framework/registration/CommonSettings.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "framework/core/Exception.h"
#include "framework/registration/NativeServiceSettings.h"
#include "framework/registration/ServiceItem.h"
#include "framework/registration/ServiceItems.h"
#include "platform/eventlog/EventLog.h"
#include "platform/registry/NameFolding.h"
#include "platform/service/ProgramArgs.h"

namespace vexa {

namespace {

using CP = TVEXAServices_ServiceItem_ChangedProperty;
using platform::Registry;
using platform::RegType;

const std::string kRootKey = "\\Software\\VEXA Software\\VEXAServiceGuardian";
const std::string kListKey = kRootKey + "\\MonitoredServices";

// Guards every Load and Save of this process.
std::recursive_mutex& listLock() {
    static std::recursive_mutex lock;
    return lock;
}

void logEntry(platform::EventType type, const std::string& text) {
    const std::string program = std::filesystem::path(platform::ProgramArgs::ProgramPath()).filename().string();
    platform::EventLog::Write(program.empty() ? "VEXAServiceGuardian" : program, type, 0, 0, text);
}

bool isText(RegType t) { return t == RegType::String || t == RegType::ExpandString; }

// One entry as read from its subkey; absent values stay empty.
struct StoredEntry {
    TGUID guid;
    bool guidFromKeyName = false;
    std::optional<std::string> token;
    std::optional<std::int32_t> state;
    std::optional<std::int32_t> properties;
    std::optional<std::string> version;
};

// Reads the open subkey `keyName`; raises when the entry is malformed.
StoredEntry readEntry(Registry& reg, const std::string& keyName, TRegistrationListBuild build) {
    StoredEntry e;
    const auto defaultType = reg.GetDataType("");
    const std::string defaultText = defaultType && isText(*defaultType) ? reg.ReadString("") : std::string();
    if (defaultType && !isText(*defaultType)) throw Exception("the default value is no text");
    if (!defaultText.empty()) {
        e.guid = StringToGuid(defaultText);  // raises the conversion error
        // A save writes the entry under its GUID: a key of another name would be
        // duplicated, never updated.
        if (!IsGUIDText(keyName) || StringToGuid(keyName) != e.guid)
            throw Exception("the default value '" + defaultText + "' does not match the key name");
    } else {
        // Without default value the key name is the GUID (not the all-zero one, which
        // would make the save add a second entry).
        if (!IsGUIDText(keyName)) throw Exception("no default value and the key name is no GUID");
        e.guid = StringToGuid(keyName);
        e.guidFromKeyName = true;
    }
    if (reg.ValueExists("ServiceToken")) e.token = reg.ReadString("ServiceToken");
    if (reg.ValueExists("State")) e.state = reg.ReadInteger("State");
    if (reg.ValueExists("Properties")) e.properties = reg.ReadInteger("Properties");
    if (build == TRegistrationListBuild::Services && reg.ValueExists("ServiceVersion"))
        e.version = reg.ReadString("ServiceVersion");
    return e;
}

std::optional<std::string> storedText(Registry& reg, const std::string& name) {
    const auto t = reg.GetDataType(name);
    if (!t || !isText(*t)) return std::nullopt;
    return reg.ReadString(name);
}

std::optional<std::int32_t> storedDWord(Registry& reg, const std::string& name) {
    const auto v = reg.GetData(name);
    if (!v || v->type != RegType::DWord || v->data.size() != 4) return std::nullopt;
    return reg.ReadInteger(name);
}

}  // namespace

TVEXAServices_Common_Settings::TVEXAServices_Common_Settings(std::string aMachineName, bool aReadOnly,
                                                             TRegistrationListBuild aBuild, bool aLogSkipped)
    : FMachineName(aBuild == TRegistrationListBuild::Guardian ? std::string() : std::move(aMachineName)),
      FReadOnly(aReadOnly),
      FBuild(aBuild),
      FServiceItems(std::make_shared<TVEXAServices_ServiceItems>(FMachineName, aBuild)),
      FLogSkipped(aLogSkipped) {
    FServiceItems->SetOnChanged([this](IVEXAServices_ServiceItems&) {
        FChangedProperties.Include(TVEXAServices_Common_Settings_ChangedProperty::cpServices);
    });
    FChangedProperties.Include(TVEXAServices_Common_Settings_ChangedProperty::cpServices);
    Load();
}

TVEXAServices_Common_Settings::~TVEXAServices_Common_Settings() {
    if (!FChangedProperties.Empty()) {
        try {
            Save();
        } catch (const std::exception& e) {
            logEntry(platform::EventType::Error,
                     std::string("The registration list of the services guardian could not be saved: ") + e.what());
        }
    }
    // The list may outlive this object in a caller's hands.
    FServiceItems->SetOnChanged({});
}

IVEXAServices_ServiceItemsPtr TVEXAServices_Common_Settings::GetServiceItems() const { return FServiceItems; }

bool TVEXAServices_Common_Settings::isMalformed(const std::string& guidText) const {
    return FMalformedEntries.count(platform::foldRegistryName(guidText)) > 0;
}

void TVEXAServices_Common_Settings::Load() {
    std::lock_guard guard(listLock());
    Registry reg = TVEXANativeServiceSettings::CreateRegistry(FMachineName, true, platform::HKEY_LOCAL_MACHINE, FBuild);
    // One read transaction: a save of another process is seen whole or not at all.
    reg.transaction([&] {
        if (!reg.OpenKeyReadOnly(kRootKey) || !reg.OpenKeyReadOnly(kListKey)) return;
        for (const std::string& keyName : reg.GetKeyNames()) {
            if (!reg.OpenKeyReadOnly(kListKey + "\\" + keyName)) continue;
            StoredEntry stored;
            try {
                stored = readEntry(reg, keyName, FBuild);
            } catch (const std::exception& e) {
                FMalformedEntries.insert(platform::foldRegistryName(keyName));
                FSkippedEntries[keyName] = e.what();
                if (FLogSkipped)
                    logEntry(platform::EventType::Warning,
                             "Registration entry '" + keyName + "' of the services guardian skipped: " + e.what());
                continue;
            }
            auto item = FServiceItems->NewItem();
            auto internal = std::dynamic_pointer_cast<IVEXAServices_ServiceItemInternal>(item);
            item->BeginLoading();
            try {
                item->SetServiceGUID(stored.guid);
                if (stored.token) item->SetServiceToken(*stored.token);
                if (stored.state) item->SetState(*stored.state);
                if (stored.properties) item->SetProperties(*stored.properties);
                if (stored.version) item->SetServiceVersion(*stored.version);
            } catch (...) {
                item->EndLoading();
                throw;
            }
            item->EndLoading();
            // What was missing keeps its flag, so a save completes exactly that.
            auto flags = internal->GetChangedProperties();
            if (!stored.guidFromKeyName) flags.Exclude(CP::cpServiceGUID);
            if (stored.token) flags.Exclude(CP::cpServiceName);
            if (stored.state) flags.Exclude(CP::cpState);
            if (stored.properties) flags.Exclude(CP::cpProperties);
            if (stored.version) flags.Exclude(CP::cpServiceVersion);
            if (stored.guidFromKeyName) flags.Include(CP::cpServiceGUID);
            internal->SetChangedProperties(flags);
        }
    });
}

void TVEXAServices_Common_Settings::Save() {
    if (FReadOnly) return;
    std::lock_guard guard(listLock());
    Registry reg = TVEXANativeServiceSettings::CreateRegistry(FMachineName, false, platform::HKEY_LOCAL_MACHINE, FBuild);

    const auto items = FServiceItems->ToArray();
    std::vector<std::shared_ptr<IVEXAServices_ServiceItemInternal>> internals;
    std::vector<TVEXAServices_ServiceItem_ChangedProperties> before;
    for (const auto& item : items) {
        internals.push_back(std::dynamic_pointer_cast<IVEXAServices_ServiceItemInternal>(item));
        before.push_back(internals.back() ? internals.back()->GetChangedProperties()
                                          : TVEXAServices_ServiceItem_ChangedProperties());
    }
    const auto deleted = FServiceItems->GetDeletedServices()->ToArray();

    try {
        // One write transaction: a reader never sees half an entry.
        reg.transaction([&] {
            if (!reg.OpenKey(kRootKey, true)) throw platform::ERegistryException::createKeyFailed(kRootKey);
            if (!reg.OpenKey(kListKey, true)) throw platform::ERegistryException::createKeyFailed(kListKey);
            for (const auto& guidText : deleted)
                if (reg.KeyExists(kListKey + "\\" + guidText)) reg.DeleteKey(kListKey + "\\" + guidText);

            for (std::size_t i = 0; i < items.size(); ++i) {
                const auto& item = items[i];
                if (!item) continue;
                const std::string guidText = GuidToString(item->GetServiceGUID());
                if (isMalformed(guidText)) {
                    logEntry(platform::EventType::Warning, "Registration entry '" + guidText +
                                                               "' of the services guardian is unreadable and was "
                                                               "left unchanged");
                    continue;
                }
                if (!reg.OpenKey(kListKey + "\\" + guidText, true)) continue;
                auto flags = before[i];

                const auto storedGuid = storedText(reg, "");
                if (!storedGuid || storedGuid->empty() || flags.Contains(CP::cpServiceGUID) || *storedGuid != guidText)
                    reg.WriteString("", guidText);
                flags.Exclude(CP::cpServiceGUID);

                const bool nameFlagged = flags.Contains(CP::cpServiceName);
                const std::string token = item->GetServiceToken();
                const auto storedToken = storedText(reg, "ServiceToken");
                if (!storedToken || nameFlagged || *storedToken != token) reg.WriteString("ServiceToken", token);
                flags.Exclude(CP::cpServiceName);

                const std::string plainName = item->GetServiceName();
                const auto storedName = storedText(reg, "ServiceName");
                if (!storedName || *storedName != plainName) reg.WriteString("ServiceName", plainName);

                if (!reg.ValueExists("State") || flags.Contains(CP::cpState)) reg.WriteInteger("State", item->GetState());
                flags.Exclude(CP::cpState);

                const auto storedProps = storedDWord(reg, "Properties");
                if (!storedProps || flags.Contains(CP::cpProperties) || *storedProps != item->GetProperties())
                    reg.WriteInteger("Properties", item->GetProperties());
                flags.Exclude(CP::cpProperties);

                if (FBuild == TRegistrationListBuild::Services) {
                    const std::string version = item->GetServiceVersion();
                    const auto storedVersion = storedText(reg, "ServiceVersion");
                    if (!storedVersion || flags.Contains(CP::cpServiceVersion) || *storedVersion != version)
                        reg.WriteString("ServiceVersion", version);
                    flags.Exclude(CP::cpServiceVersion);
                }
                if (internals[i]) internals[i]->SetChangedProperties(flags);
            }
        });
    } catch (...) {
        // Nothing was written: keep every flag so that a later save tries again.
        for (std::size_t i = 0; i < items.size(); ++i)
            if (internals[i]) internals[i]->SetChangedProperties(before[i]);
        throw;
    }
    for (const auto& guidText : deleted) FServiceItems->GetDeletedServices()->Remove(guidText);
    FChangedProperties.Exclude(TVEXAServices_Common_Settings_ChangedProperty::cpServices);
}

}  // namespace vexa
