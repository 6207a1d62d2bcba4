#include "mailservice/settings/ConnectionsList.h"

#include "framework/service/ServicesTools.h"
#include "mailservice/core/Exceptions.h"
#include "framework/core/Enumeration.h"  // EArgumentOutOfRangeException
#include "mailservice/settings/ConnectionItemImpl.h"
#include "platform/text/UpperCase.h"

namespace vexa {

TConnectionsList::~TConnectionsList() {
    // A notification from here would reach an owner that is being destroyed.
    for (const IConnectionItemPtr& item : FItems)
        if (item->GetList() == this) item->ListChanged(nullptr);
}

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
    FDeletedConnections.push_back(FItems[static_cast<std::size_t>(aIndex)]->GetConnectionKey());
    DoRemove(static_cast<std::size_t>(aIndex), true);
}

void TConnectionsList::DeleteConnection(const IConnectionItemPtr& aConnection) {
    const int index = IndexOf(aConnection.get());
    if (index >= 0) DeleteConnection(index);
}

int TConnectionsList::IndexOfConnection(const std::string& aDatabaseName) const {
    if (TVEXA_Services_Tools::IsGUID(aDatabaseName)) {
        for (std::size_t i = 0; i < FItems.size(); ++i)
            if (FItems[i]->GetConnectionKey() == aDatabaseName) return static_cast<int>(i);
        return -1;
    }
    const std::string wanted = platform::toUpperUtf8(aDatabaseName);
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (platform::toUpperUtf8(FItems[i]->GetDatabaseFileName()) == wanted) return static_cast<int>(i);
    return -1;
}

int TConnectionsList::IndexOfConnection(const TGUID& aGUID) const {
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i]->GetGUID() == aGUID) return static_cast<int>(i);
    return -1;
}

IConnectionItemPtr TConnectionsList::ItemByGUID(const std::string& aGUID) const {
    return ItemByGUID(StringToGuid(aGUID));
}

IConnectionItemPtr TConnectionsList::ItemByGUID(const TGUID& aGUID) const {
    const int index = IndexOfConnection(aGUID);
    return index >= 0 ? FItems[static_cast<std::size_t>(index)] : nullptr;
}

IConnectionItemPtr TConnectionsList::ItemByDatabaseName(const std::string& aDatabaseName) const {
    const int index = IndexOfConnection(aDatabaseName);
    if (index < 0)
        EVexaMailService::RaiseException("No registration found for the database \"%s\"!", {aDatabaseName});
    return FItems[static_cast<std::size_t>(index)];
}

std::string TConnectionsList::NextConnectionKey() const {
    return "Connection" + std::to_string(Count());
}

IConnectionItemPtr TConnectionsList::Items(int aIndex) const {
    if (aIndex < 0 || aIndex >= Count()) throw EArgumentOutOfRangeException();
    return FItems[static_cast<std::size_t>(aIndex)];
}

int TConnectionsList::Add(const IConnectionItemPtr& aItem) {
    const int index = Count();
    Insert(index, aItem);
    return index;
}

void TConnectionsList::Insert(int aIndex, const IConnectionItemPtr& aItem) {
    if (!aItem) throw EArgumentOutOfRangeException("Connection is nil");
    if (aIndex < 0 || aIndex > Count()) throw EArgumentOutOfRangeException();
    FItems.insert(FItems.begin() + aIndex, aItem);
    // Leave the former list; the item is already here, so it is not appended again.
    if (aItem->GetList() != this) aItem->SetList(this);
    Changed();
}

void TConnectionsList::DoRemove(std::size_t aIndex, bool aNotify) {
    IConnectionItemPtr item = FItems[aIndex];
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(aIndex));
    if (item->GetList() == this && IndexOf(item.get()) < 0) item->ListChanged(nullptr);
    if (aNotify) Changed();
}

void TConnectionsList::Delete(int aIndex) {
    if (aIndex < 0 || aIndex >= Count()) throw EArgumentOutOfRangeException();
    DoRemove(static_cast<std::size_t>(aIndex), true);
}

int TConnectionsList::Remove(const IConnectionItemPtr& aItem) {
    const int index = IndexOf(aItem.get());
    if (index >= 0) DoRemove(static_cast<std::size_t>(index), true);
    return index;
}

IConnectionItemPtr TConnectionsList::Extract(const IConnectionItemPtr& aItem) {
    const int index = IndexOf(aItem.get());
    if (index < 0) return nullptr;
    IConnectionItemPtr item = FItems[static_cast<std::size_t>(index)];
    DoRemove(static_cast<std::size_t>(index), false);
    return item;
}

void TConnectionsList::Clear() {
    while (!FItems.empty()) DoRemove(FItems.size() - 1, true);
}

int TConnectionsList::IndexOf(const IConnectionItem* aItem) const {
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == aItem) return static_cast<int>(i);
    return -1;
}

void TConnectionsList::Changed() {
    if (OnChanged) OnChanged(*this);
}

IConnectionItemPtr NewConnectionItem(const std::string& aConnectionDataAsXML) {
    IConnectionItemPtr item = TConnectionsList::NewItem();
    if (!aConnectionDataAsXML.empty()) item->SetXML(aConnectionDataAsXML);
    return item;
}

}  // namespace vexa
