#pragma once
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/core/Guid.h"
#include "mailservice/settings/StoredCommon.h"
#include "mailservice/settings/StoredConnection.h"

namespace vexa {

namespace platform {
class Registry;
}

// One subkey of the connections key as read: its values, or why it cannot be used.
struct TStoredConnectionKey {
    std::string KeyName;
    std::shared_ptr<const TStoredConnection> Connection;  // null: unreadable
    std::string Error;
};

// The mail service's settings branch as the registry held it at one moment, read in one
// pass and never changed afterwards: settings objects, workers and commands of all
// threads share one while the registry stays unchanged.
struct TStoredSettings {
    bool HasCommonKey = false;
    TStoredCommon Common;
    bool HasConnectionsKey = false;
    // In the registry's enumeration order.
    std::vector<TStoredConnectionKey> Connections;

    // The subkey of that name (compared as the registry compares names), or null.
    const TStoredConnectionKey* FindKey(const std::string& aKeyName) const;
    // The readable connection of that GUID, or null.
    const TStoredConnection* FindConnection(const TGUID& aGUID) const;
    // The first readable connection (in enumeration order) that a command names: by its
    // connection key when aDatabaseName is a GUID, else by its database file name
    // compared without regard to case, as the connections list finds it; or null.
    std::shared_ptr<const TStoredConnection> FindNamed(const std::string& aDatabaseName) const;

    // Registry-folded key name -> index in Connections.
    std::unordered_map<std::string, std::size_t> Index;
};

using TStoredSettingsPtr = std::shared_ptr<const TStoredSettings>;

// The branch as the registry holds it now. While nothing in the hive changed since the
// last read (of any thread of this process), that read is handed out again; after any
// change, whoever writes it, the branch is read afresh in one pass. Older connection keys
// ("Connection3") are renamed first, as every load does.
TStoredSettingsPtr ReadStoredSettings();
// The same through aReg, inside its (write) transaction: a save's view of what is stored.
// What is read after own writes in a running transaction is never kept for others.
TStoredSettingsPtr ReadStoredSettings(platform::Registry& aReg);

// The connections' own values as the registry holds them now, without their resting
// periods (each RestPeriods list left empty) and without the general values: what a
// lookup by database or a pass over the connections needs. Shared while the registry is
// unchanged as the full read is; its cost does not grow with the periods stored. The
// second form reads through aReg, inside its transaction, and is never kept.
TStoredSettingsPtr ReadStoredConnectionValues();
TStoredSettingsPtr ReadStoredConnectionValues(platform::Registry& aReg);

// One connection as the registry holds it now (null when no readable connection has the
// GUID), and the general values likewise: from the shared read while the registry is
// unchanged, else from that one key alone, so a worker's check never costs the other
// connections' values, whatever was written meanwhile.
std::shared_ptr<const TStoredConnection> ReadStoredConnectionNow(const TGUID& aGUID);
TStoredCommon ReadStoredCommonNow();

// Renames connection keys of the older form "Connection<n>" to the GUID text of their
// default value; a key that cannot be renamed is logged (once) and left.
void RenameOldConnectionKeys();

}  // namespace vexa
