#pragma once
#include <algorithm>
#include <compare>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/Enumeration.h"

namespace vexa {


// What happened to an item, as the list tells its Notify.
enum class TCollectionNotification { cnAdded, cnRemoved, cnExtracted };

// Compares two items: below 0, 0 or above 0 as the first is lower, equal or higher.
template <typename T>
using Tvx_Comparer = std::function<int(const T&, const T&)>;

// Walks a copy of the list's items taken when it was made.
template <typename T>
class Tvx_ListEnumerator : public Ivx_Enumerator<T> {
public:
    explicit Tvx_ListEnumerator(std::vector<T> items) : items_(std::move(items)) {}
    // The item at the position; EArgumentOutOfRangeException before the first MoveNext or after the end.
    T GetCurrent() const override {
        if (index_ < 0 || index_ >= static_cast<int>(items_.size())) throw EArgumentOutOfRangeException();
        return items_[static_cast<std::size_t>(index_)];
    }
    bool MoveNext() override {
        if (index_ < static_cast<int>(items_.size())) ++index_;
        return index_ < static_cast<int>(items_.size());
    }

private:
    std::vector<T> items_;
    int index_ = -1;
};

// The library's generic list interface (handed out as shared_ptr). Items are compared
// with == (interfaces by identity, strings by text) and ordered with <=> unless a
// comparer is given. Indices are 0-based; an index outside the items raises
// EArgumentOutOfRangeException. The operations are declared in the interface's slot order.
template <typename T>
class Ivx_List {
public:
    virtual ~Ivx_List() = default;

    virtual int Count() const = 0;
    // Appends; returns the new item's index.
    virtual int Add(const T& Value) = 0;
    // Called after an item was added, removed or extracted.
    virtual void Notify(const T& Item, TCollectionNotification Action) = 0;
    virtual T GetItem(int Index) const = 0;
    // Replaces the item: the old one is reported removed, the new one added.
    virtual void SetItem(int Index, const T& Value) = 0;
    virtual void AddRange(const std::vector<T>& Values) = 0;
    virtual void AddRange(std::initializer_list<T> Values) = 0;
    virtual void AddRange(const Ivx_List<T>& Collection) = 0;
    // Index may equal Count (append).
    virtual void Insert(int Index, const T& Value) = 0;
    virtual void InsertRange(int Index, const std::vector<T>& Values) = 0;
    virtual void InsertRange(int Index, std::initializer_list<T> Values) = 0;
    virtual void InsertRange(int Index, const Ivx_List<T>& Collection) = 0;
    // Removes the first equal item; returns its former index, -1 when there was none.
    virtual int Remove(const T& Value) = 0;
    virtual void Delete(int Index) = 0;
    virtual void DeleteRange(int AIndex, int ACount) = 0;
    // Takes the first equal item out without reporting it removed; returns it, or a
    // default value when there was none.
    virtual T Extract(const T& Value) = 0;
    virtual void Exchange(int Index1, int Index2) = 0;
    virtual void Move(int CurIndex, int NewIndex) = 0;
    virtual T First() const = 0;
    virtual T Last() const = 0;
    // Removes every item (each reported removed).
    virtual void Clear() = 0;
    virtual bool Contains(const T& Value) const = 0;
    virtual int IndexOf(const T& Value) const = 0;
    virtual int LastIndexOf(const T& Value) const = 0;
    virtual void Reverse() = 0;
    virtual void Sort() = 0;
    virtual void Sort(const Tvx_Comparer<T>& AComparer) = 0;
    // On a sorted list: true with the item's index when found, else false with the
    // index where it would be inserted.
    virtual bool BinarySearch(const T& Item, int& Index) const = 0;
    virtual bool BinarySearch(const T& Item, int& Index, const Tvx_Comparer<T>& AComparer) const = 0;
    virtual void TrimExcess() = 0;
    virtual std::vector<T> ToArray() const = 0;
    virtual std::shared_ptr<Tvx_ListEnumerator<T>> GetEnumerator() const = 0;
};

// The implementation: a vector with the notifications of the platform's generic list.
// Not thread-safe. Descendants override Notify and call this one first.
template <typename T>
class Tvx_List : public virtual Ivx_List<T> {
public:
    Tvx_List() = default;

    int Count() const override { return static_cast<int>(fItems.size()); }

    int Add(const T& Value) override {
        fItems.push_back(Value);
        Notify(Value, TCollectionNotification::cnAdded);
        return Count() - 1;
    }

    void Notify(const T&, TCollectionNotification) override {}

    T GetItem(int Index) const override {
        checkIndex(Index, Count());
        return fItems[static_cast<std::size_t>(Index)];
    }

    void SetItem(int Index, const T& Value) override {
        checkIndex(Index, Count());
        T old = std::exchange(fItems[static_cast<std::size_t>(Index)], Value);
        Notify(old, TCollectionNotification::cnRemoved);
        Notify(Value, TCollectionNotification::cnAdded);
    }

    void AddRange(const std::vector<T>& Values) override { InsertRange(Count(), Values); }
    void AddRange(std::initializer_list<T> Values) override { InsertRange(Count(), std::vector<T>(Values)); }
    void AddRange(const Ivx_List<T>& Collection) override { InsertRange(Count(), Collection.ToArray()); }

    void Insert(int Index, const T& Value) override {
        checkIndex(Index, Count() + 1);
        fItems.insert(fItems.begin() + Index, Value);
        Notify(Value, TCollectionNotification::cnAdded);
    }

    void InsertRange(int Index, const std::vector<T>& Values) override {
        checkIndex(Index, Count() + 1);
        fItems.insert(fItems.begin() + Index, Values.begin(), Values.end());
        for (const auto& v : Values) Notify(v, TCollectionNotification::cnAdded);
    }
    void InsertRange(int Index, std::initializer_list<T> Values) override {
        InsertRange(Index, std::vector<T>(Values));
    }
    void InsertRange(int Index, const Ivx_List<T>& Collection) override {
        InsertRange(Index, Collection.ToArray());
    }

    int Remove(const T& Value) override {
        const int i = IndexOf(Value);
        if (i >= 0) Delete(i);
        return i;
    }

    void Delete(int Index) override {
        checkIndex(Index, Count());
        T old = std::move(fItems[static_cast<std::size_t>(Index)]);
        fItems.erase(fItems.begin() + Index);
        Notify(old, TCollectionNotification::cnRemoved);
    }

    void DeleteRange(int AIndex, int ACount) override {
        if (AIndex < 0 || ACount < 0 || AIndex > Count() - ACount) throw EArgumentOutOfRangeException();
        if (ACount == 0) return;
        std::vector<T> old(std::make_move_iterator(fItems.begin() + AIndex),
                           std::make_move_iterator(fItems.begin() + AIndex + ACount));
        fItems.erase(fItems.begin() + AIndex, fItems.begin() + AIndex + ACount);
        for (const auto& v : old) Notify(v, TCollectionNotification::cnRemoved);
    }

    T Extract(const T& Value) override {
        const int i = IndexOf(Value);
        if (i < 0) return T();
        T item = std::move(fItems[static_cast<std::size_t>(i)]);
        fItems.erase(fItems.begin() + i);
        Notify(item, TCollectionNotification::cnExtracted);
        return item;
    }

    void Exchange(int Index1, int Index2) override {
        checkIndex(Index1, Count());
        checkIndex(Index2, Count());
        std::swap(fItems[static_cast<std::size_t>(Index1)], fItems[static_cast<std::size_t>(Index2)]);
    }

    void Move(int CurIndex, int NewIndex) override {
        checkIndex(CurIndex, Count());
        checkIndex(NewIndex, Count());
        if (CurIndex == NewIndex) return;
        T item = std::move(fItems[static_cast<std::size_t>(CurIndex)]);
        fItems.erase(fItems.begin() + CurIndex);
        fItems.insert(fItems.begin() + NewIndex, std::move(item));
    }

    T First() const override { return GetItem(0); }
    T Last() const override { return GetItem(Count() - 1); }

    void Clear() override { DeleteRange(0, Count()); }

    bool Contains(const T& Value) const override { return IndexOf(Value) >= 0; }

    int IndexOf(const T& Value) const override {
        for (std::size_t i = 0; i < fItems.size(); ++i)
            if (fItems[i] == Value) return static_cast<int>(i);
        return -1;
    }

    int LastIndexOf(const T& Value) const override {
        for (std::size_t i = fItems.size(); i-- > 0;)
            if (fItems[i] == Value) return static_cast<int>(i);
        return -1;
    }

    void Reverse() override { std::reverse(fItems.begin(), fItems.end()); }

    void Sort() override { Sort(DefaultComparer()); }
    void Sort(const Tvx_Comparer<T>& AComparer) override {
        std::stable_sort(fItems.begin(), fItems.end(),
                         [&](const T& a, const T& b) { return AComparer(a, b) < 0; });
    }

    bool BinarySearch(const T& Item, int& Index) const override {
        return BinarySearch(Item, Index, DefaultComparer());
    }
    bool BinarySearch(const T& Item, int& Index, const Tvx_Comparer<T>& AComparer) const override {
        int lo = 0;
        int hi = Count() - 1;
        bool found = false;
        while (lo <= hi) {
            const int mid = lo + (hi - lo) / 2;
            const int c = AComparer(fItems[static_cast<std::size_t>(mid)], Item);
            if (c < 0) {
                lo = mid + 1;
            } else {
                hi = mid - 1;
                if (c == 0) found = true;  // keep going left: the first equal item
            }
        }
        Index = lo;
        return found;
    }

    void TrimExcess() override { fItems.shrink_to_fit(); }

    std::vector<T> ToArray() const override { return fItems; }

    std::shared_ptr<Tvx_ListEnumerator<T>> GetEnumerator() const override {
        return std::make_shared<Tvx_ListEnumerator<T>>(fItems);
    }

    // Range-for over the items.
    auto begin() const { return fItems.begin(); }
    auto end() const { return fItems.end(); }

    static Tvx_Comparer<T> DefaultComparer() {
        return [](const T& a, const T& b) {
            const auto c = a <=> b;
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        };
    }

private:
    static void checkIndex(int Index, int Limit) {
        if (Index < 0 || Index >= Limit) throw EArgumentOutOfRangeException();
    }

    std::vector<T> fItems;
};

}  // namespace vexa
