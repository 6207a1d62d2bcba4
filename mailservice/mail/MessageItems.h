#pragma once
// What the send and receive lists share: a generic list of item references and the
// enumerator that filters the live list step by step.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "framework/core/Enumeration.h"

namespace vexa {

// A list of item references (one reference per entry). Enumerations made from it share
// the list's storage, so they see the list as it is at every step.
template <typename Item>
class Tvx_MailClient_MessageItemList {
public:
    using ItemRef = Item;
    using Storage = std::shared_ptr<std::vector<Item>>;

    int Count() const { return static_cast<int>(items_->size()); }
    bool Empty() const { return items_->empty(); }
    // Raises EArgumentOutOfRangeException outside 0 .. Count - 1.
    const Item& operator[](int index) const {
        if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException();
        return (*items_)[static_cast<std::size_t>(index)];
    }
    int Add(Item item) {
        items_->push_back(std::move(item));
        return Count() - 1;
    }
    void Insert(int index, Item item) {
        if (index < 0 || index > Count()) throw EArgumentOutOfRangeException();
        items_->insert(items_->begin() + index, std::move(item));
    }
    void Delete(int index) {
        if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException();
        items_->erase(items_->begin() + index);
    }
    // Releases the list's references; items referenced elsewhere live on.
    void Clear() { items_->clear(); }
    int IndexOf(const Item& item) const {
        const auto it = std::find(items_->begin(), items_->end(), item);
        return it == items_->end() ? -1 : static_cast<int>(it - items_->begin());
    }
    typename std::vector<Item>::const_iterator begin() const { return items_->begin(); }
    typename std::vector<Item>::const_iterator end() const { return items_->end(); }

protected:
    const Storage& storage() const { return items_; }

private:
    Storage items_ = std::make_shared<std::vector<Item>>();
};

// An enumerator over a live list: MoveNext tests each following item with Passes at the
// moment it gets there, so items added behind the position are seen and changed items
// are judged by their current values. `Base` is the enumerator interface it implements.
template <typename Item, typename Base = Ivx_Enumerator<Item>>
class TLiveListEnumerator : public Base {
public:
    explicit TLiveListEnumerator(std::shared_ptr<std::vector<Item>> items) : items_(std::move(items)) {}

    Item GetCurrent() const override {
        if (!valid_ || index_ < 0 || index_ >= static_cast<int>(items_->size())) throw EArgumentOutOfRangeException();
        return (*items_)[static_cast<std::size_t>(index_)];
    }

    bool MoveNext() override {
        while (index_ < static_cast<int>(items_->size()) - 1) {
            ++index_;
            if (Passes((*items_)[static_cast<std::size_t>(index_)])) return valid_ = true;
        }
        return valid_ = false;
    }

protected:
    virtual bool Passes(const Item& item) const = 0;

private:
    std::shared_ptr<std::vector<Item>> items_;
    int index_ = -1;
    bool valid_ = false;
};

}  // namespace vexa
