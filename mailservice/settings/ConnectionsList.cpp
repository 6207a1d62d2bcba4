#include "mailservice/settings/ConnectionsList.h"

#include "framework/service/ServicesTools.h"
#include "mailservice/core/Exceptions.h"
#include "framework/core/Enumeration.h"  // EArgumentOutOfRangeException
#include "mailservice/settings/ConnectionItemImpl.h"
#include "platform/text/UpperCase.h"

namespace vexa {

IConnectionItemPtr TConnectionsList::NewItem() {
    return std::make_shared<TConnectionItem>();
}

IConnectionItemPtr TConnectionsList::AddItem(const std::string& aConnectionDataAsXML) {
    // The XML is read before the item joins: a document that fails leaves the list as it was.
    IConnectionItemPtr item = NewItem();
    if (!aConnectionDataAsXML.empty()) item->SetXML(aConnectionDataAsXML);
    item->SetList(this);
    return item;
}

void TConnectionsList::DeleteConnection(int aIndex) {
    if (aIndex < 0) return;
    if (aIndex >= Count()) throw EArgumentOutOfRangeException();
    FDeletedConnections.push_back(Items(aIndex)->GetConnectionKey());
    Delete(aIndex);
}

void TConnectionsList::DeleteConnection(const IConnectionItemPtr& aConnection) {
    const int index = IndexOf(aConnection.get());
    if (index >= 0) DeleteConnection(index);
}

int TConnectionsList::IndexOfConnection(const std::string& aDatabaseName) const {
    if (TVEXA_Services_Tools::IsGUID(aDatabaseName)) {
        for (int i = 0; i < Count(); ++i)
            if (Items(i)->GetConnectionKey() == aDatabaseName) return i;
        return -1;
    }
    // Compared in place: a name is a peer's text (up to 16 MiB), never copied per look-up.
    for (int i = 0; i < Count(); ++i)
        if (platform::SameText(Items(i)->GetDatabaseFileName(), aDatabaseName)) return i;
    return -1;
}

int TConnectionsList::IndexOfConnection(const TGUID& aGUID) const {
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->GetGUID() == aGUID) return i;
    return -1;
}

IConnectionItemPtr TConnectionsList::ItemByGUID(const std::string& aGUID) const {
    return ItemByGUID(StringToGuid(aGUID));
}

IConnectionItemPtr TConnectionsList::ItemByGUID(const TGUID& aGUID) const {
    const int index = IndexOfConnection(aGUID);
    return index >= 0 ? Items(index) : nullptr;
}

IConnectionItemPtr TConnectionsList::ItemByDatabaseName(const std::string& aDatabaseName) const {
    const int index = IndexOfConnection(aDatabaseName);
    if (index < 0)
        EVexaMailService::RaiseException("No registration found for the database \"%s\"!", {aDatabaseName});
    return Items(index);
}

std::string TConnectionsList::NextConnectionKey() const {
    return "Connection" + std::to_string(Count());
}

IConnectionItemPtr NewConnectionItem(const std::string& aConnectionDataAsXML) {
    IConnectionItemPtr item = TConnectionsList::NewItem();
    if (!aConnectionDataAsXML.empty()) item->SetXML(aConnectionDataAsXML);
    return item;
}

}  // namespace vexa
