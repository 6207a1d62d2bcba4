#pragma once
#include <memory>
#include <string>

#include "framework/core/List.h"
#include "framework/registration/CommonSettingsInterfaces.h"

namespace vexa {

// The GUID texts of removed entries.
class TDeletedServices : public Tvx_List<std::string>, public IVEXAServices_DeletedServiceItems {};

// The list of registered services. An item that is added or removed (not extracted)
// gets state 0, and the list reports the change.
class TVEXAServices_ServiceItems : public Tvx_List<IVEXAServices_ServiceItemPtr>,
                                   public IVEXAServices_ServiceItems,
                                   public std::enable_shared_from_this<TVEXAServices_ServiceItems> {
public:
    TVEXAServices_ServiceItems(std::string aMachineName, TRegistrationListBuild aBuild);

    void Notify(const IVEXAServices_ServiceItemPtr& Item, TCollectionNotification Action) override;

    std::string GetMachineName() const override { return FMachineName; }
    void DoChanged() override;
    IVEXAServices_ServiceItemPtr NewItem() override;
    IVEXAServices_DeletedServiceItemsPtr GetDeletedServices() const override { return FDeletedServices; }
    TOnChanged GetOnChanged() const override { return FOnChanged; }
    void SetOnChanged(TOnChanged Value) override { FOnChanged = std::move(Value); }
    void DeleteItem(int Index) override;
    void DeleteItem(const IVEXAServices_ServiceItemPtr& Item) override;
    void DeleteItem(const TGUID& ServiceGUID) override;
    int IndexOfGUID(const TGUID& ServiceGUID) const override;

    TRegistrationListBuild Build() const { return FBuild; }

private:
    std::string FMachineName;
    TRegistrationListBuild FBuild;
    TOnChanged FOnChanged;
    std::shared_ptr<TDeletedServices> FDeletedServices = std::make_shared<TDeletedServices>();
};

}  // namespace vexa
