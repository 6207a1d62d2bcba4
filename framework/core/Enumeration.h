#pragma once
#include <iterator>
#include <memory>

#include "framework/core/Exception.h"

namespace vexa {

// Raised when an enumerator or list is read outside its items.
class EArgumentOutOfRangeException : public Exception {
public:
    EArgumentOutOfRangeException() : Exception("Argument out of range") {}
    explicit EArgumentOutOfRangeException(const std::string& message) : Exception(message) {}
};

// Generic enumeration interfaces of the library's lists (reference counted: handed out as
// shared_ptr). An enumeration can be walked any number of times; each GetEnumerator call
// makes a fresh enumerator that starts before the first item.
template <typename T>
class Ivx_Enumerator {
public:
    virtual ~Ivx_Enumerator() = default;
    // The item at the current position; raises EArgumentOutOfRangeException before the
    // first MoveNext, after MoveNext returned false, or when the list shrank below it.
    virtual T GetCurrent() const = 0;
    virtual bool MoveNext() = 0;
};

template <typename T>
class Ivx_Enumeration {
public:
    using ItemType = T;
    virtual ~Ivx_Enumeration() = default;
    virtual std::shared_ptr<Ivx_Enumerator<T>> GetEnumerator() const = 0;
};

// Range-for over an enumeration: for (auto& item : Enumerate(list.UnhandledMessages())).
template <typename T>
class EnumerationRange {
public:
    explicit EnumerationRange(std::shared_ptr<Ivx_Enumeration<T>> enumeration)
        : enumeration_(std::move(enumeration)) {}

    class iterator {
    public:
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        explicit iterator(std::shared_ptr<Ivx_Enumerator<T>> e) : e_(std::move(e)) { advance(); }
        T operator*() const { return e_->GetCurrent(); }
        iterator& operator++() { advance(); return *this; }
        void operator++(int) { advance(); }
        bool operator==(const iterator& other) const { return e_ == other.e_; }

    private:
        void advance() {
            if (e_ && !e_->MoveNext()) e_.reset();
        }
        std::shared_ptr<Ivx_Enumerator<T>> e_;
    };

    iterator begin() const { return iterator(enumeration_->GetEnumerator()); }
    iterator end() const { return iterator(); }

private:
    std::shared_ptr<Ivx_Enumeration<T>> enumeration_;
};

// Works for every enumeration type derived from Ivx_Enumeration<T>.
template <typename E>
EnumerationRange<typename E::ItemType> Enumerate(std::shared_ptr<E> enumeration) {
    return EnumerationRange<typename E::ItemType>(std::move(enumeration));
}

}  // namespace vexa
