#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "framework/core/Guid.h"
#include "framework/core/List.h"
#include "framework/registration/ChangedProperties.h"

namespace vexa {

// The two builds of the guardian's registration list. Both read and write the same
// registry entries; the guardian's build
//  - keeps no ServiceVersion value (never read or written, no change flag; a new item
//    starts with the flags of GUID, name and state only); its GetServiceVersion gives
//    the file version of the service's program file (GetImagePath), "N/A" when that
//    file does not exist, and SetServiceVersion is ignored;
//  - knows no machine: always the local registry and service control manager, the
//    REMOTE_MACHINE switch is not consulted, GetMachineName is empty;
//  - GetImagePath gives "" instead of "N/A" when the service cannot be read.
// The build is chosen at run time by the factory the program calls.
enum class TRegistrationListBuild { Services, Guardian };

class IVEXAServices_ServiceItems;
using IVEXAServices_ServiceItemsPtr = std::shared_ptr<IVEXAServices_ServiceItems>;

// One registered service.
class IVEXAServices_ServiceItem {
public:
    virtual ~IVEXAServices_ServiceItem() = default;

    virtual TGUID GetServiceGUID() const = 0;
    virtual void SetServiceGUID(const TGUID& Value) = 0;
    // The plain name, decrypted from the token.
    virtual std::string GetServiceName() const = 0;
    // Encrypts the name into the token.
    virtual void SetServiceName(const std::string& Value) = 0;
    // The encrypted name as stored.
    virtual std::string GetServiceToken() const = 0;
    virtual void SetServiceToken(const std::string& Value) = 0;
    virtual std::int32_t GetState() const = 0;
    virtual void SetState(std::int32_t Value) = 0;
    virtual std::int32_t GetProperties() const = 0;
    virtual void SetProperties(std::int32_t Value) = 0;
    // The configured program path of the service, without surrounding quotes.
    virtual std::string GetImagePath() const = 0;
    virtual std::string GetServiceVersion() const = 0;
    virtual void SetServiceVersion(const std::string& Value) = 0;
    // The service's description in the service control manager ("" when unknown).
    virtual std::string GetDescription() const = 0;
    // The owning list; empty when it is gone.
    virtual IVEXAServices_ServiceItemsPtr GetList() const = 0;
    // While loading (count above 0) setters clear their change flag instead of setting
    // it and do not report the change to the list.
    virtual void BeginLoading() = 0;
    virtual void EndLoading() = 0;
};
using IVEXAServices_ServiceItemPtr = std::shared_ptr<IVEXAServices_ServiceItem>;

// The item with its change flags; for the list's own load and save.
class IVEXAServices_ServiceItemInternal : public IVEXAServices_ServiceItem {
public:
    virtual TVEXAServices_ServiceItem_ChangedProperties GetChangedProperties() const = 0;
    virtual void SetChangedProperties(TVEXAServices_ServiceItem_ChangedProperties Value) = 0;
};

// GUID texts of removed entries, deleted from the registry by the next save.
class IVEXAServices_DeletedServiceItems : public virtual Ivx_List<std::string> {};
using IVEXAServices_DeletedServiceItemsPtr = std::shared_ptr<IVEXAServices_DeletedServiceItems>;

// The list of registered services.
class IVEXAServices_ServiceItems : public virtual Ivx_List<IVEXAServices_ServiceItemPtr> {
public:
    using TOnChanged = std::function<void(IVEXAServices_ServiceItems& Sender)>;

    // Empty for the local registry (always empty in the guardian's build).
    virtual std::string GetMachineName() const = 0;
    // Calls OnChanged with this list when one is assigned.
    virtual void DoChanged() = 0;
    // A new item, already in the list.
    virtual IVEXAServices_ServiceItemPtr NewItem() = 0;
    virtual IVEXAServices_DeletedServiceItemsPtr GetDeletedServices() const = 0;
    virtual TOnChanged GetOnChanged() const = 0;
    virtual void SetOnChanged(TOnChanged Value) = 0;
    // Notes the item's GUID for deletion and removes it. A negative index does
    // nothing; an index beyond the list raises EArgumentOutOfRangeException.
    virtual void DeleteItem(int Index) = 0;
    // Nothing when the item / GUID is not in the list.
    virtual void DeleteItem(const IVEXAServices_ServiceItemPtr& Item) = 0;
    virtual void DeleteItem(const TGUID& ServiceGUID) = 0;
    // The index of the first item with that GUID, -1 when there is none.
    virtual int IndexOfGUID(const TGUID& ServiceGUID) const = 0;
};

// The registration list as a settings object. It is loaded when it is made; a writable
// one writes the registry when it is saved: by Save(), or when it is destroyed without
// one (a failure there cannot be raised and is written to the event log, so callers
// that must see failures call Save()).
class IVEXAServices_Common_Settings {
public:
    virtual ~IVEXAServices_Common_Settings() = default;
    virtual std::string GetMachineName() const = 0;
    virtual IVEXAServices_ServiceItemsPtr GetServiceItems() const = 0;
    // Writes the missing, flagged and differing values and deletes removed entries, in
    // one registry transaction; nothing for a read-only object. Raises the registry's
    // exception on failure (the change flags then stay as they were).
    virtual void Save() = 0;
    virtual bool GetReadOnly() const = 0;
    virtual TRegistrationListBuild GetBuild() const = 0;
    // The subkeys the load skipped as unreadable: key name -> reason.
    virtual std::map<std::string, std::string> GetSkippedEntries() const { return {}; }
};
using IVEXAServices_Common_SettingsPtr = std::shared_ptr<IVEXAServices_Common_Settings>;

}  // namespace vexa
