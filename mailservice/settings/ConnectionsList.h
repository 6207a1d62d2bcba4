#pragma once
#include <string>
#include <vector>

#include "framework/core/Guid.h"
#include "mailservice/settings/ConnectionItem.h"
#include "mailservice/settings/SettingsItemList.h"

namespace vexa {

// The connections of one settings object: the generic list of the settings' items
// (SettingsItemList.h: an item knows the list only while it is in it, so a change to
// an item that left never reaches the list) with lookups and the deleted keys.
class TConnectionsList : public TSettingsItemList<IConnectionItem, TConnectionsList> {
  public:
    // Connection keys of the items deleted through DeleteConnection since the last save.
    using TDeletedConnectionKeys = std::vector<std::string>;

    TConnectionsList() = default;
    // Releases and detaches the items; raises no notification.
    ~TConnectionsList() override { DetachAll(); }

    // A new connection with the defaults (fresh GUID, server "127.0.0.1", role "GWA",
    // intervals 5 and 5, change set ciNewItemChanges) in no list.
    static IConnectionItemPtr NewItem();
    // NewItem that reads the XML when the text is not empty, then appended to this
    // list; an XML that fails raises and leaves the list unchanged.
    IConnectionItemPtr AddItem(const std::string& aConnectionDataAsXML = std::string());

    // Nothing for a negative index; out of range raises EArgumentOutOfRangeException;
    // otherwise records the item's key in DeletedConnections() and removes it.
    void DeleteConnection(int aIndex);
    // The same for the item (by identity); nothing when it is not in the list.
    void DeleteConnection(const IConnectionItemPtr& aConnection);

    // A GUID text matches the connection key exactly (case-sensitive); any other text
    // matches a database file name regardless of case. -1 when nothing matches.
    int IndexOfConnection(const std::string& aDatabaseName) const;
    int IndexOfConnection(const TGUID& aGUID) const;
    // A text that is no GUID raises EInvalidGuid. nullptr when not found.
    IConnectionItemPtr ItemByGUID(const std::string& aGUID) const;
    IConnectionItemPtr ItemByGUID(const TGUID& aGUID) const;
    // Raises EVexaMailService "No registration found for the database "<name>"!".
    IConnectionItemPtr ItemByDatabaseName(const std::string& aDatabaseName) const;
    // "Connection<count>".
    std::string NextConnectionKey() const;

    TDeletedConnectionKeys& DeletedConnections() { return FDeletedConnections; }
    const TDeletedConnectionKeys& DeletedConnections() const { return FDeletedConnections; }

  private:
    TDeletedConnectionKeys FDeletedConnections;
};

// A detached connection (as NewItem) that reads the XML unless the text is empty.
IConnectionItemPtr NewConnectionItem(const std::string& aConnectionDataAsXML);

}  // namespace vexa
