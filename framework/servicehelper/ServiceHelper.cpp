#include "framework/servicehelper/ServiceHelper.h"

#include "framework/core/Format.h"
#include "framework/registration/CommonSettingsFactory.h"
#include "framework/version/VersionInfo.h"
#include "platform/service/ServiceManager.h"

namespace vexa {

namespace {

// Opens (creating) the event source key; false when that is not possible.
bool openEventSourceKey(platform::Registry& reg, const std::string& aAppName) {
    reg.SetRootKey(platform::HKEY_LOCAL_MACHINE);
    try {
        return reg.OpenKey(TVEXA_Services_ServiceHelper::EventSourceKey(aAppName), true);
    } catch (const platform::ERegistryException&) {
        return false;  // the hive cannot be opened or written: no rights
    }
}

// The registration list, saved explicitly so that a failure reaches the caller.
template <typename Fn>
void changeRegistrationList(Fn&& fn) {
    auto settings = TVexaServices_Common_Settings_Factory::VEXAServices_Common_Settings(false);
    fn(*settings->GetServiceItems());
    settings->Save();
}

}  // namespace

std::string TVEXA_Services_ServiceHelper::EventSourceKey(const std::string& aAppName) {
    return Format("\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\%s", {aAppName});
}

void TVEXA_Services_ServiceHelper::UseRegistry(const std::function<void(platform::Registry&)>& aProc) {
    if (!aProc) return;
    platform::Registry reg(platform::HKEY_CURRENT_USER, platform::KEY_ALL_ACCESS);
    aProc(reg);
}

void TVEXA_Services_ServiceHelper::SetEventSource(const std::string& aAppName, const std::string& aMessageFile,
                                                  std::int32_t aCategoryCount, std::uint32_t aTypesSupported) {
    UseRegistry([&](platform::Registry& reg) {
        if (!openEventSourceKey(reg, aAppName))
            EVEXA_ServicesHelperException::RaiseException("Error updating the registry. Administrative rights needed.");
        // One transaction: a reader never sees a half-written source.
        reg.transaction([&] {
            if (!aMessageFile.empty()) {
                if (aMessageFile.find('%') != std::string::npos)
                    reg.WriteExpandString("EventMessageFile", aMessageFile);
                else
                    reg.WriteString("EventMessageFile", aMessageFile);
            }
            if (aCategoryCount > 0) reg.WriteInteger("CategoryCount", aCategoryCount);
            reg.WriteDWord("TypesSupported", aTypesSupported);
        });
    });
}

void TVEXA_Services_ServiceHelper::SetEventSource(const platform::Service& aService, const std::string& aMessageFile) {
    SetEventSource(aService.Name(), aMessageFile, 0, 7);
}

void TVEXA_Services_ServiceHelper::DeleteEventSource(const platform::Service& aService) {
    UseRegistry([&](platform::Registry& reg) {
        reg.SetRootKey(platform::HKEY_LOCAL_MACHINE);
        const std::string key = EventSourceKey(aService.Name());
        if (reg.KeyExists(key)) reg.DeleteKey(key);
    });
}

void TVEXA_Services_ServiceHelper::SetDescription(const platform::Service& aService, const std::string& aDescription) {
    try {
        if (auto manager = platform::OpenServiceManager()) manager->SetDescription(aService.Name(), aDescription);
    } catch (const std::exception&) {
        // the manager or the service cannot be opened, or refused the change
    }
}

void TVEXA_Services_ServiceHelper::RegisterServiceInGuardian(const std::string& aServiceName,
                                                             const std::string& aServiceGUID, std::int32_t aState,
                                                             std::int32_t aProperties) {
    changeRegistrationList([&](IVEXAServices_ServiceItems& items) {
        const TGUID guid = StringToGuid(aServiceGUID);
        const int index = items.IndexOfGUID(guid);
        if (index < 0) {
            auto item = items.NewItem();
            item->SetServiceGUID(guid);
            item->SetServiceName(aServiceName);
            item->SetState(aState);
            item->SetProperties(aProperties);
        } else {
            auto item = items.GetItem(index);
            item->SetServiceName(aServiceName);
            item->SetProperties(aProperties);
        }
    });
}

void TVEXA_Services_ServiceHelper::UnregisterServiceFromGuardian(const std::string& aServiceGUID) {
    changeRegistrationList([&](IVEXAServices_ServiceItems& items) { items.DeleteItem(StringToGuid(aServiceGUID)); });
}

std::string TVEXA_Services_ServiceHelper::ProgramFileVersion() {
    try {
        // The running image itself: right however the program was started, and even
        // after its file was replaced.
        const std::string version = TVersionInfo("/proc/self/exe").FileVersion();
        if (!version.empty()) return version;
    } catch (const std::exception&) {
        // no readable version block
    }
    return "N/A";
}

void TVEXA_Services_ServiceHelper::UpdateServiceVersionInGuardian(const std::string& aServiceGUID) {
    const std::string version = ProgramFileVersion();
    changeRegistrationList([&](IVEXAServices_ServiceItems& items) {
        const int index = items.IndexOfGUID(StringToGuid(aServiceGUID));
        if (index >= 0) items.GetItem(index)->SetServiceVersion(version);
    });
}

}  // namespace vexa
