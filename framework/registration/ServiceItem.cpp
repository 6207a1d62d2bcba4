#include "framework/registration/ServiceItem.h"

#include <filesystem>

#include "framework/crypto/PasswordTools.h"
#include "framework/registration/NativeServiceSettings.h"
#include "framework/registration/ServiceItems.h"
#include "framework/version/VersionInfo.h"
#include "platform/service/ServiceManager.h"

namespace vexa {

namespace {

using CP = TVEXAServices_ServiceItem_ChangedProperty;

const char* const kServicesKey = "\\SYSTEM\\CurrentControlSet\\Services\\";

// A name that would lead the registry path out of the service's own key is no service.
bool usableServiceName(const std::string& name) {
    return !name.empty() && name.find('\\') == std::string::npos && name != "." && name != "..";
}

std::string stripQuotes(std::string text) {
    const auto first = text.find_first_not_of('"');
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of('"');
    return text.substr(first, last - first + 1);
}

}  // namespace

std::shared_ptr<TVEXAServices_ServiceItem> TVEXAServices_ServiceItem::Create(
    const std::shared_ptr<TVEXAServices_ServiceItems>& aList) {
    auto item = std::make_shared<TVEXAServices_ServiceItem>(
        aList, aList ? aList->Build() : TRegistrationListBuild::Services);
    if (aList && !aList->Contains(item)) {
        aList->Add(item);
        aList->DoChanged();
    }
    return item;
}

TVEXAServices_ServiceItem::TVEXAServices_ServiceItem(const std::shared_ptr<TVEXAServices_ServiceItems>& aList,
                                                     TRegistrationListBuild aBuild)
    : FList(aList), FBuild(aBuild) {
    FChangedProperties = {CP::cpServiceGUID, CP::cpServiceName, CP::cpState};
    if (FBuild == TRegistrationListBuild::Services) FChangedProperties.Include(CP::cpServiceVersion);
}

template <typename V>
void TVEXAServices_ServiceItem::assign(V& field, const V& value, CP flag) {
    if (field == value) return;
    field = value;
    if (FLoadingCnt == 0)
        FChangedProperties.Include(flag);
    else
        FChangedProperties.Exclude(flag);
    if (FLoadingCnt == 0)
        if (auto list = FList.lock()) list->DoChanged();
}

void TVEXAServices_ServiceItem::SetServiceGUID(const TGUID& Value) { assign(FServiceGUID, Value, CP::cpServiceGUID); }

std::string TVEXAServices_ServiceItem::GetServiceName() const {
    return TPasswordTools::StoredSecretEncoder()->Decode(FServiceName);
}

void TVEXAServices_ServiceItem::SetServiceName(const std::string& Value) {
    // The encryption is deterministic: an unchanged name gives the stored token.
    const std::string token = TPasswordTools::StoredSecretEncoder()->Encode(Value);
    assign(FServiceName, token, CP::cpServiceName);
}

void TVEXAServices_ServiceItem::SetServiceToken(const std::string& Value) {
    assign(FServiceName, Value, CP::cpServiceName);
}

void TVEXAServices_ServiceItem::SetState(std::int32_t Value) { assign(FState, Value, CP::cpState); }

void TVEXAServices_ServiceItem::SetProperties(std::int32_t Value) { assign(FProperties, Value, CP::cpProperties); }

void TVEXAServices_ServiceItem::SetServiceVersion(const std::string& Value) {
    if (FBuild == TRegistrationListBuild::Guardian) return;  // the guardian keeps no version
    assign(FServiceVersion, Value, CP::cpServiceVersion);
}

std::string TVEXAServices_ServiceItem::GetServiceVersion() const {
    if (FBuild == TRegistrationListBuild::Services) return FServiceVersion;
    const std::string path = GetImagePath();
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return "N/A";
    try {
        return TVersionInfo(path).FileVersion();
    } catch (const std::exception&) {
        return {};  // a file without a readable version block has no version
    }
}

std::string TVEXAServices_ServiceItem::machineName() const {
    if (auto list = FList.lock()) return list->GetMachineName();
    return {};
}

std::string TVEXAServices_ServiceItem::GetImagePath() const {
    std::string result = FBuild == TRegistrationListBuild::Guardian ? "" : "N/A";
    const std::string name = GetServiceName();
    const std::string machine = machineName();
    if (!machine.empty()) {
        auto reg = TVEXANativeServiceSettings::CreateRegistry(machine, true, platform::HKEY_LOCAL_MACHINE, FBuild);
        result = usableServiceName(name) && reg.OpenKeyReadOnly(kServicesKey + name) ? reg.ReadString("ImagePath")
                                                                                    : std::string();
    } else if (usableServiceName(name)) {
        try {
            if (auto manager = platform::OpenServiceManager())
                if (auto config = manager->QueryConfig(name)) result = config->binaryPath;
        } catch (const std::exception&) {
            // the manager or the record cannot be read: the result stays as it is
        }
    }
    return stripQuotes(result);
}

std::string TVEXAServices_ServiceItem::GetDescription() const {
    const std::string name = GetServiceName();
    if (!usableServiceName(name)) return {};
    auto reg = TVEXANativeServiceSettings::CreateRegistry(machineName(), true, platform::HKEY_LOCAL_MACHINE, FBuild);
    return reg.OpenKeyReadOnly(kServicesKey + name) ? reg.ReadString("Description") : std::string();
}

IVEXAServices_ServiceItemsPtr TVEXAServices_ServiceItem::GetList() const { return FList.lock(); }

}  // namespace vexa
