#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mailservice/settings/SettingsItemList.h"

namespace vexa {

class TRestingTime_List;

// A moment as the platform kept it: days since 30 December 1899, the time of day as
// the fraction (0.5 = 12:00). Local time, no zone.
using TDateTime = double;

// One resting period: a set of weekdays and a start and end time of day. A period whose
// end is not after its start runs over midnight and belongs to the day it starts on.
class IRestingTime_Item {
  public:
    virtual ~IRestingTime_Item() = default;

    // Day set: bit 0 Monday ... bit 6 Sunday; bit 7 is never tested.
    virtual void SetDays(std::uint8_t aValue) = 0;
    virtual std::uint8_t GetDays() const = 0;
    // Times of day as day fractions; an integer part is ignored by the test.
    virtual void SetEndTime(TDateTime aValue) = 0;
    virtual TDateTime GetEndTime() const = 0;
    virtual void SetStartTime(TDateTime aValue) = 0;
    virtual TDateTime GetStartTime() const = 0;
    // Position in its list (by identity), -1 without a list.
    virtual int GetIndex() const = 0;
    // "<days> von <start> bis <end>", e.g. "Wochentags von 22:00 Uhr bis 06:00 Uhr".
    virtual std::string ToString() const = 0;
    // Day caption ("Täglich", "Werktags", "Wochentags", "Wochenende", else short day
    // names joined by ","; empty without days) and the times as "hh:mm Uhr".
    virtual void GetStrings(std::string& aDays, std::string& aStartTime, std::string& aEndTime) const = 0;
    // Moves the item into the list (appended), or out of any list with nullptr.
    virtual void SetList(TRestingTime_List* aList) = 0;
    virtual TRestingTime_List* GetList() const = 0;
    // Copies days, start and end through the setters; list and load counter stay.
    virtual void Assign(const IRestingTime_Item& aSource) = 0;
    // While loading (counter above 0) value changes do not notify.
    virtual void BeginLoad() = 0;
    virtual void EndLoad() = 0;

    // Whether the period covers the moment (see TRestingTime_List::IsRestingTime).
    virtual bool Covers(TDateTime aDateTime) const = 0;

  private:
    template <typename, typename>
    friend class TSettingsItemList;
    // The list tells the item that it left it; no notification, no membership change
    // of its own.
    virtual void ListChanged(TRestingTime_List* aList) = 0;
};

using IRestingTime_ItemPtr = std::shared_ptr<IRestingTime_Item>;

// The concrete period.
class TRestingTime_Item final : public IRestingTime_Item,
                                public std::enable_shared_from_this<TRestingTime_Item> {
  public:
    TRestingTime_Item() = default;
    ~TRestingTime_Item() override;
    TRestingTime_Item(const TRestingTime_Item&) = delete;
    TRestingTime_Item& operator=(const TRestingTime_Item&) = delete;

    void SetDays(std::uint8_t aValue) override;
    std::uint8_t GetDays() const override { return FDays; }
    void SetEndTime(TDateTime aValue) override;
    TDateTime GetEndTime() const override { return FEndTime; }
    void SetStartTime(TDateTime aValue) override;
    TDateTime GetStartTime() const override { return FStartTime; }
    int GetIndex() const override;
    std::string ToString() const override;
    void GetStrings(std::string& aDays, std::string& aStartTime, std::string& aEndTime) const override;
    void SetList(TRestingTime_List* aList) override;
    TRestingTime_List* GetList() const override { return FList; }
    void Assign(const IRestingTime_Item& aSource) override;
    void BeginLoad() override { ++FLoadingCnt; }
    void EndLoad() override;
    bool Covers(TDateTime aDateTime) const override;

    // Captions of the whole day-set byte.
    static constexpr std::uint8_t DaysAll = 127;      // "Täglich"
    static constexpr std::uint8_t DaysMonToSat = 63;  // "Werktags"
    static constexpr std::uint8_t DaysMonToFri = 31;  // "Wochentags"
    static constexpr std::uint8_t DaysWeekend = 96;   // "Wochenende"

    // The day caption of a day set (as GetStrings) and "hh:mm Uhr" of a time.
    static std::string DaysCaption(std::uint8_t aDays);
    static std::string TimeCaption(TDateTime aTime);

  private:
    void ListChanged(TRestingTime_List* aList) override { FList = aList; }
    void Changed();

    std::int32_t FLoadingCnt = 0;
    TRestingTime_List* FList = nullptr;  // not owned; cleared when the item leaves the list
    std::uint8_t FDays = 0;
    TDateTime FStartTime = 0.0;
    TDateTime FEndTime = 0.0;
};

// The resting periods of one connection: the generic list of the settings' items
// (SettingsItemList.h: an item knows its list until it leaves it, so no item ever
// points to a list that is gone) with the resting-period test.
class TRestingTime_List : public TSettingsItemList<IRestingTime_Item, TRestingTime_List> {
  public:
    TRestingTime_List() = default;
    // Releases the items (and detaches them); raises no notification.
    ~TRestingTime_List() override { DetachAll(); }

    // A new period (no days, start and end 0) in no list.
    static IRestingTime_ItemPtr NewItem();
    // A new period appended to this list.
    IRestingTime_ItemPtr AddItem();
    // Makes this list a copy of the given one: clear (one notification per removed
    // item), then per source item AddItem and the item's Assign.
    void Assign(const TRestingTime_List& aRestingTime_List);
    // True when one of the periods covers the moment (items tested in index order).
    bool IsRestingTime(TDateTime aDateTime) const;
};

}  // namespace vexa
