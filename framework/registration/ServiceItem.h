#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "framework/registration/CommonSettingsInterfaces.h"

namespace vexa {

class TVEXAServices_ServiceItems;

// One entry of the registration list. The name is held only as its encrypted token.
// Every setter that changes its value sets its change flag and reports the change to
// the list, except while loading (then it clears the flag and stays quiet).
class TVEXAServices_ServiceItem : public IVEXAServices_ServiceItemInternal,
                                  public std::enable_shared_from_this<TVEXAServices_ServiceItem> {
public:
    // A new item, added to aList (and reported to it) unless it is already there.
    static std::shared_ptr<TVEXAServices_ServiceItem> Create(const std::shared_ptr<TVEXAServices_ServiceItems>& aList);

    TVEXAServices_ServiceItem(const std::shared_ptr<TVEXAServices_ServiceItems>& aList, TRegistrationListBuild aBuild);

    TGUID GetServiceGUID() const override { return FServiceGUID; }
    void SetServiceGUID(const TGUID& Value) override;
    std::string GetServiceName() const override;
    void SetServiceName(const std::string& Value) override;
    std::string GetServiceToken() const override { return FServiceName; }
    void SetServiceToken(const std::string& Value) override;
    std::int32_t GetState() const override { return FState; }
    void SetState(std::int32_t Value) override;
    std::int32_t GetProperties() const override { return FProperties; }
    void SetProperties(std::int32_t Value) override;
    std::string GetImagePath() const override;
    std::string GetServiceVersion() const override;
    void SetServiceVersion(const std::string& Value) override;
    std::string GetDescription() const override;
    IVEXAServices_ServiceItemsPtr GetList() const override;
    void BeginLoading() override { ++FLoadingCnt; }
    void EndLoading() override {
        if (FLoadingCnt > 0) --FLoadingCnt;
    }

    TVEXAServices_ServiceItem_ChangedProperties GetChangedProperties() const override { return FChangedProperties; }
    void SetChangedProperties(TVEXAServices_ServiceItem_ChangedProperties Value) override {
        FChangedProperties = Value;
    }

private:
    template <typename V>
    void assign(V& field, const V& value, TVEXAServices_ServiceItem_ChangedProperty flag);
    std::string machineName() const;

    TVEXAServices_ServiceItem_ChangedProperties FChangedProperties;
    std::int32_t FLoadingCnt = 0;
    std::weak_ptr<TVEXAServices_ServiceItems> FList;  // does not keep the list alive
    TRegistrationListBuild FBuild;
    TGUID FServiceGUID;
    std::string FServiceName;  // the encrypted token
    std::string FServiceVersion = "N/A";
    std::int32_t FState = 0;
    std::int32_t FProperties = 0;
};

}  // namespace vexa
