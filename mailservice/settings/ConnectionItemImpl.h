/*
 * Holds one mail connection in memory: plain fields behind getters, with the setters, load and
 * save declared here and defined elsewhere. User name, password and role each have two views on
 * the same field: the access token getters hand out the stored text, while GetUserName,
 * GetPassword and GetRole go through code of their own. Changes are gathered as bits in
 * FChangedProperties, and BeginLoad and EndLoad bracket a load through the counter FLoadingCnt.
 * The item knows its list by a plain pointer, which the list sets through ListChanged.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "mailservice/settings/ConnectionItem.h"
#include "mailservice/settings/RestingTime.h"

namespace vexa {

// The connection as TConnectionsList::NewItem makes it.
class TConnectionItem final : public IConnectionItem, public std::enable_shared_from_this<TConnectionItem> {
  public:
    TConnectionItem();
    ~TConnectionItem() override;
    // A copy would carry the same GUID and the same FList pointer without being an entry of that
    // list, so items are handled by pointer.
    TConnectionItem(const TConnectionItem&) = delete;
    TConnectionItem& operator=(const TConnectionItem&) = delete;

    TGUID GetGUID() const override { return FGUID; }
    void SetGUID(const TGUID& aValue) override;
    std::string GetDatabaseFileName() const override { return FDatabaseFileName; }
    void SetDatabaseFileName(const std::string& aValue) override;
    std::string GetServerName() const override { return FServerName; }
    void SetServerName(const std::string& aValue) override;
    std::string GetUserName() const override;
    void SetUserName(const std::string& aValue) override;
    std::string GetPassword() const override;
    void SetPassword(const std::string& aValue) override;
    std::string GetRole() const override;
    void SetRole(const std::string& aValue) override;
    // Gives out FUserName as it is stored, as the B and C getters do with FPassword and FRole. The
    // XML writer uses these three, so the document holds the encoded text and not the plain one.
    std::string GetAccessTokenA() const override { return FUserName; }
    void SetAccessTokenA(const std::string& aValue) override;
    std::string GetAccessTokenB() const override { return FPassword; }
    void SetAccessTokenB(const std::string& aValue) override;
    std::string GetAccessTokenC() const override { return FRole; }
    void SetAccessTokenC(const std::string& aValue) override;
    std::int64_t GetLastItemSent() const override { return FLastItemSent; }
    void SetLastItemSent(std::int64_t aValue) override;
    std::int32_t GetLockCount() const override { return FLockCount; }
    void SetLockCount(std::int32_t aValue) override;
    std::int64_t GetState() const override { return FState; }
    void SetState(std::int64_t aValue) override;
    TConnectionsList* GetList() const override { return FList; }
    void SetList(TConnectionsList* aList) override;
    int GetIndex() const override;
    TConnectionItemChangedProperties GetChangedProperties() const override { return FChangedProperties; }
    // Replaces the whole set of bits. A caller that wants to add or drop one bit has to start from
    // GetChangedProperties.
    void SetChangedProperties(TConnectionItemChangedProperties aValue) override {
        FChangedProperties = aValue;
    }
    std::string GetConnectionKey() const override;
    std::int32_t GetSendReconnectTimeoutSec() const override { return FSendReconnectTimeoutSec; }
    void SetSendReconnectTimeoutSec(std::int32_t aValue) override;
    std::int32_t GetReceiveReconnectTimeoutSec() const override { return FReceiveReconnectTimeoutSec; }
    void SetReceiveReconnectTimeoutSec(std::int32_t aValue) override;
    std::int32_t GetSendIntervalMinutes() const override { return FSendIntervalMinutes; }
    void SetSendIntervalMinutes(std::int32_t aValue) override;
    std::int32_t GetReceiveIntervalMinutes() const override { return FReceiveIntervalMinutes; }
    void SetReceiveIntervalMinutes(std::int32_t aValue) override;
    // Callers edit the periods in place through this reference, as the XML reader does with Clear
    // and AddItem, so no setter of the item sees such a change.
    TRestingTime_List& GetRestingPeriods() override { return FRestingPeriods; }
    const TRestingTime_List& GetRestingPeriods() const override { return FRestingPeriods; }
    std::string GetConnectionName() const override;
    void SetConnectionName(const std::string& aValue) override;
    std::string GetBrokerServerName() const override { return FBrokerServerName; }
    void SetBrokerServerName(const std::string& aValue) override;
    std::int32_t GetBrokerServerPort() const override { return FBrokerServerPort; }
    void SetBrokerServerPort(std::int32_t aValue) override;
    std::string GetXML() const override;
    void SetXML(const std::string& aValue) override;
    std::string GetXMLHash() const override;
    bool GetBrokerEnabled() const override;
    void SaveToStream(TStream& aStream) const override;
    void LoadFromStream(TStream& aStream) override;
    void SaveToFile(const std::string& aFileName) const override;
    void LoadFromFile(const std::string& aFileName) override;
    // A counter and not a flag, so loads can nest: after two calls it stands at 2, and one EndLoad
    // must not be taken for the end of the outer load.
    void BeginLoad() override { ++FLoadingCnt; }
    void EndLoad() override;

  private:
    // Sets the pointer directly and does not go through SetList, which is the call for outside
    // users.
    void ListChanged(TConnectionsList* aList) override { FList = aList; }
    template <typename T>
    void Assign(T& aField, const T& aValue, TConnectionItemChangedProperties aBits);
    void Changed(TConnectionItemChangedProperties aBits);
    void RestPeriodsChanged();

    // A fresh item already counts as changed before any setter has run.
    TConnectionItemChangedProperties FChangedProperties = ciNewItemChanges;
    std::int32_t FLoadingCnt = 0;
    TGUID FGUID;
    std::string FDatabaseFileName;
    std::string FServerName = kDefaultConnectionServerName;
    std::string FUserName;  // stored encoded
    std::string FPassword;  // stored encoded
    std::string FRole;      // stored encoded
    std::int64_t FLastItemSent = 0;
    std::int32_t FLockCount = 0;
    std::int64_t FState = 0;
    std::int32_t FSendReconnectTimeoutSec = 0;
    std::int32_t FReceiveReconnectTimeoutSec = 0;
    // Both intervals start at 5, the reconnect timeouts at 0; a document without these elements
    // leaves them so.
    std::int32_t FSendIntervalMinutes = 5;
    std::int32_t FReceiveIntervalMinutes = 5;
    TConnectionsList* FList = nullptr;  // not owned; cleared when the item leaves the list
    TRestingTime_List FRestingPeriods;
    std::string FName;
    std::string FBrokerServerName;
    std::int32_t FBrokerServerPort = 0;
};

}  // namespace vexa
