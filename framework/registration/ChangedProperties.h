#pragma once
#include <cstdint>
#include <initializer_list>

namespace vexa {

// A small set over an enumeration whose values are single bits.
template <typename E>
class TBitSet {
public:
    constexpr TBitSet() = default;
    constexpr TBitSet(std::initializer_list<E> items) {
        for (E e : items) bits_ |= static_cast<std::uint32_t>(e);
    }
    static constexpr TBitSet FromBits(std::uint32_t bits) {
        TBitSet s;
        s.bits_ = bits;
        return s;
    }

    constexpr bool Contains(E e) const { return (bits_ & static_cast<std::uint32_t>(e)) != 0; }
    constexpr void Include(E e) { bits_ |= static_cast<std::uint32_t>(e); }
    constexpr void Exclude(E e) { bits_ &= ~static_cast<std::uint32_t>(e); }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr std::uint32_t Bits() const { return bits_; }
    friend constexpr bool operator==(TBitSet, TBitSet) = default;

private:
    std::uint32_t bits_ = 0;
};

// Change flags of a registration entry (the values a save writes even when unchanged
// in the registry).
enum class TVEXAServices_ServiceItem_ChangedProperty : std::uint32_t {
    cpServiceGUID = 1,     // default value
    cpServiceName = 2,     // ServiceToken and ServiceName
    cpState = 4,           // State
    cpProperties = 8,      // Properties
    cpServiceVersion = 16  // ServiceVersion
};
using TVEXAServices_ServiceItem_ChangedProperties = TBitSet<TVEXAServices_ServiceItem_ChangedProperty>;

// Change flags of the registration list's settings object.
enum class TVEXAServices_Common_Settings_ChangedProperty : std::uint32_t { cpServices = 1 };
using TVEXAServices_Common_Settings_ChangedProperties = TBitSet<TVEXAServices_Common_Settings_ChangedProperty>;

}  // namespace vexa
