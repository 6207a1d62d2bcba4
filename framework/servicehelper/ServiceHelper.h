#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "framework/servicehelper/ServicesHelperException.h"
#include "platform/registry/Registry.h"
#include "platform/service/Service.h"

namespace vexa {

// What a service module does at installation and at every start: its event-log
// source, its description in the service control manager, and its entry in the
// guardian's registration list. The instance operations take the service (its Name);
// the registration operations need none, for the program's switches VEXAREG and
// VEXAUNREG. The registration list is the one of the machine named by the
// REMOTE_MACHINE switch, this machine's without it.
class TVEXA_Services_ServiceHelper {
public:
    TVEXA_Services_ServiceHelper() = delete;

    // The event source key of an application:
    // HKLM "\SYSTEM\CurrentControlSet\Services\EventLog\Application\<name>".
    static std::string EventSourceKey(const std::string& aAppName);

    // Creates the key when missing and writes "EventMessageFile" (when the file is not
    // empty; REG_EXPAND_SZ when it holds "%", else REG_SZ), "CategoryCount" (when
    // above 0) and "TypesSupported". A key that cannot be opened or created raises
    // EVEXA_ServicesHelperException "Error updating the registry. Administrative
    // rights needed."; a failed write the registry's exception.
    static void SetEventSource(const std::string& aAppName, const std::string& aMessageFile,
                               std::int32_t aCategoryCount, std::uint32_t aTypesSupported);
    // The same for the service's Name, no categories, types 7 (error, warning, information).
    static void SetEventSource(const platform::Service& aService, const std::string& aMessageFile);
    // Deletes the service's event source key when it exists.
    static void DeleteEventSource(const platform::Service& aService);
    // Sets the service's description in this machine's service control manager;
    // failures are ignored.
    static void SetDescription(const platform::Service& aService, const std::string& aDescription);

    // Enters the service in the registration list: a new entry gets the name, state
    // and properties; an existing one only name and properties (its state stays as
    // the guardian left it). aServiceGUID in registry text form (else the conversion
    // error). Failures of the list raise.
    static void RegisterServiceInGuardian(const std::string& aServiceName, const std::string& aServiceGUID,
                                          std::int32_t aState, std::int32_t aProperties);
    // Removes the entry; nothing when there is none.
    static void UnregisterServiceFromGuardian(const std::string& aServiceGUID);
    // Writes this program's file version (read from the running program file,
    // /proc/self/exe, whatever path started it; "N/A" when it has none) into the
    // existing entry; nothing when the service is not registered.
    static void UpdateServiceVersionInGuardian(const std::string& aServiceGUID);
    // The version text UpdateServiceVersionInGuardian stores.
    static std::string ProgramFileVersion();

    // Runs the procedure with a local registry object of full access (root
    // HKEY_CURRENT_USER, as the registry class starts); nothing for an empty one.
    static void UseRegistry(const std::function<void(platform::Registry&)>& aProc);
};

}  // namespace vexa
