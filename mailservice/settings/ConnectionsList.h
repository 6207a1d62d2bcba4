#pragma once
#include <functional>
#include <string>
#include <vector>

#include "framework/core/Guid.h"
#include "mailservice/settings/ConnectionItem.h"

namespace vexa {

// The connections of one settings object. Holds one reference to each item; an item
// knows the list only while it is in it (removal, extraction, clearing and the end of
// the list detach it), so a change to an item that left never reaches the list.
class TConnectionsList {
  public:
    using TNotifyEvent = std::function<void(TConnectionsList& aSender)>;
    // Connection keys of the items deleted through DeleteConnection since the last save.
    using TDeletedConnectionKeys = std::vector<std::string>;
    using const_iterator = std::vector<IConnectionItemPtr>::const_iterator;

    TConnectionsList() = default;
    // Releases and detaches the items; raises no notification.
    ~TConnectionsList();
    TConnectionsList(const TConnectionsList&) = delete;
    TConnectionsList& operator=(const TConnectionsList&) = delete;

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

    // ---- the generic list
    int Count() const { return static_cast<int>(FItems.size()); }
    // Raises EArgumentOutOfRangeException outside 0 .. Count - 1.
    IConnectionItemPtr Items(int aIndex) const;
    IConnectionItemPtr operator[](int aIndex) const { return Items(aIndex); }
    // Append / insert; the list becomes the item's list (leaving any other). Notifies.
    int Add(const IConnectionItemPtr& aItem);
    void Insert(int aIndex, const IConnectionItemPtr& aItem);
    // Removes the item at the index (out of range raises); notifies.
    void Delete(int aIndex);
    // Removes the item; its former index or -1 (then nothing happens). Notifies.
    int Remove(const IConnectionItemPtr& aItem);
    // Takes the item out without notification; nullptr when it is not in the list.
    IConnectionItemPtr Extract(const IConnectionItemPtr& aItem);
    // Removes every item, one notification per item.
    void Clear();
    // By identity; -1 when absent.
    int IndexOf(const IConnectionItem* aItem) const;
    int IndexOf(const IConnectionItemPtr& aItem) const { return IndexOf(aItem.get()); }
    const_iterator begin() const { return FItems.begin(); }
    const_iterator end() const { return FItems.end(); }

    TNotifyEvent OnChanged;
    // Raises OnChanged (if assigned) with this list as sender.
    void Changed();

  private:
    void DoRemove(std::size_t aIndex, bool aNotify);

    std::vector<IConnectionItemPtr> FItems;
    TDeletedConnectionKeys FDeletedConnections;
};

// A detached connection (as NewItem) that reads the XML unless the text is empty.
IConnectionItemPtr NewConnectionItem(const std::string& aConnectionDataAsXML);

}  // namespace vexa
