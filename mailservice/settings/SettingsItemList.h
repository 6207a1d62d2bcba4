#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "framework/core/Enumeration.h"  // EArgumentOutOfRangeException
#include "framework/core/List.h"

namespace vexa {

// The generic list under the settings' lists (resting periods, connections): it holds
// one reference to each item, and each item knows the list it is in. TSelf is the list
// class itself; TItem offers GetList(), SetList(TSelf*) and a ListChanged(TSelf*)
// reachable from this template.
// - An item added (Add, Insert, the ranges, SetItem) moves into this list, leaving the
//   list it was in; OnChanged is raised.
// - An item removed (Delete, Remove, Clear, DeleteRange, SetItem) is detached and
//   OnChanged raised; Extract detaches it without a notification.
// - TSelf's destructor calls DetachAll: the items lose the list without a notification
//   (its owner is going too), so no item ever points to a list that is gone.
// - Reordering (Exchange, Move, Sort, Reverse) notifies nobody, as in the generic list.
template <typename TItem, typename TSelf>
class TSettingsItemList : public Tvx_List<std::shared_ptr<TItem>> {
    using Base = Tvx_List<std::shared_ptr<TItem>>;

  public:
    using TItemPtr = std::shared_ptr<TItem>;
    using TNotifyEvent = std::function<void(TSelf& aSender)>;

    TSettingsItemList() = default;
    TSettingsItemList(const TSettingsItemList&) = delete;
    TSettingsItemList& operator=(const TSettingsItemList&) = delete;

    // Raises EArgumentOutOfRangeException outside 0 .. Count - 1.
    TItemPtr Items(int aIndex) const { return this->GetItem(aIndex); }
    TItemPtr operator[](int aIndex) const { return this->GetItem(aIndex); }

    // By identity; -1 when absent.
    using Base::IndexOf;
    int IndexOf(const TItem* aItem) const {
        int index = 0;
        for (const TItemPtr& item : *this) {
            if (item.get() == aItem) return index;
            ++index;
        }
        return -1;
    }

    // A nil item raises EArgumentOutOfRangeException and is not added.
    int Add(const TItemPtr& aItem) override {
        CheckItem(aItem);
        return Base::Add(aItem);
    }
    void Insert(int aIndex, const TItemPtr& aItem) override {
        CheckItem(aItem);
        Base::Insert(aIndex, aItem);
    }
    using Base::InsertRange;
    void InsertRange(int aIndex, const std::vector<TItemPtr>& aItems) override {
        for (const TItemPtr& item : aItems) CheckItem(item);
        Base::InsertRange(aIndex, aItems);
    }
    void SetItem(int aIndex, const TItemPtr& aItem) override {
        CheckItem(aItem);
        Base::SetItem(aIndex, aItem);
    }

    void Notify(const TItemPtr& aItem, TCollectionNotification aAction) override {
        Base::Notify(aItem, aAction);
        switch (aAction) {
            case TCollectionNotification::cnAdded:
                // Leave the former list; the item is here already, so it is not appended again.
                if (aItem->GetList() != Self()) aItem->SetList(Self());
                Changed();
                break;
            case TCollectionNotification::cnRemoved:
                Detach(aItem);
                Changed();
                break;
            case TCollectionNotification::cnExtracted:
                Detach(aItem);
                break;
        }
    }

    TNotifyEvent OnChanged;
    // Raises OnChanged (if assigned) with this list as sender.
    void Changed() {
        if (OnChanged) OnChanged(*Self());
    }

  protected:
    void DetachAll() {
        for (const TItemPtr& item : *this)
            if (item->GetList() == Self()) item->ListChanged(nullptr);
    }

  private:
    TSelf* Self() { return static_cast<TSelf*>(this); }
    // An item that is in the list a second time keeps it.
    void Detach(const TItemPtr& aItem) {
        if (aItem->GetList() == Self() && IndexOf(aItem.get()) < 0) aItem->ListChanged(nullptr);
    }
    static void CheckItem(const TItemPtr& aItem) {
        if (!aItem) throw EArgumentOutOfRangeException("The item is nil");
    }
};

// An item's SetList: nothing when aList is its list already; otherwise it leaves its
// present list (if any), records aList and is appended to it unless it is there.
// aField is the item's back-reference, aSelf the item's own reference.
template <typename TList, typename TItemPtr>
void MoveItemToList(TList*& aField, TList* aList, const TItemPtr& aSelf) {
    if (aList == aField) return;
    if (TList* old = aField) {
        old->Remove(aSelf);  // clears aField through the item's ListChanged
        aField = nullptr;
    }
    aField = aList;
    if (aList && aList->IndexOf(aSelf.get()) < 0) aList->Add(aSelf);
}

}  // namespace vexa
