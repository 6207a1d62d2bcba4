#include "framework/registration/ServiceItems.h"

#include "framework/registration/ServiceItem.h"

namespace vexa {

TVEXAServices_ServiceItems::TVEXAServices_ServiceItems(std::string aMachineName, TRegistrationListBuild aBuild)
    : FMachineName(aBuild == TRegistrationListBuild::Guardian ? std::string() : std::move(aMachineName)),
      FBuild(aBuild) {}

void TVEXAServices_ServiceItems::Notify(const IVEXAServices_ServiceItemPtr& Item, TCollectionNotification Action) {
    Tvx_List::Notify(Item, Action);
    if (Action == TCollectionNotification::cnExtracted) return;
    if (Item) Item->SetState(0);
    DoChanged();
}

void TVEXAServices_ServiceItems::DoChanged() {
    if (FOnChanged) FOnChanged(*this);
}

IVEXAServices_ServiceItemPtr TVEXAServices_ServiceItems::NewItem() {
    return TVEXAServices_ServiceItem::Create(shared_from_this());
}

void TVEXAServices_ServiceItems::DeleteItem(int Index) {
    if (Index < 0) return;
    const auto item = GetItem(Index);  // raises beyond the list
    FDeletedServices->Add(GuidToString(item->GetServiceGUID()));
    Delete(Index);
}

void TVEXAServices_ServiceItems::DeleteItem(const IVEXAServices_ServiceItemPtr& Item) {
    const int i = IndexOf(Item);
    if (i >= 0) DeleteItem(i);
}

void TVEXAServices_ServiceItems::DeleteItem(const TGUID& ServiceGUID) {
    const int i = IndexOfGUID(ServiceGUID);
    if (i >= 0) DeleteItem(i);
}

int TVEXAServices_ServiceItems::IndexOfGUID(const TGUID& ServiceGUID) const {
    for (int i = 0; i < Count(); ++i) {
        const auto item = GetItem(i);
        if (item && item->GetServiceGUID() == ServiceGUID) return i;
    }
    return -1;
}

}  // namespace vexa
