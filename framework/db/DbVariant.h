#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "framework/core/Exception.h"

namespace vexa {

// A variant that cannot be converted to the asked type (the platform's
// EVariantTypeCastError), e.g. a NULL read as a Boolean.
class EVariantTypeCastError : public Exception {
public:
    using Exception::Exception;
};

// A date-time as the platform counted it: days since 1899-12-30, the time as fraction.
struct DbDateTime {
    double value = 0;
    bool operator==(const DbDateTime&) const = default;
};

// Bytes that stay bytes (binary BLOBs: raw mail, documents), as opposed to text.
struct DbBytes {
    std::string data;
    bool operator==(const DbBytes&) const = default;
};

// A database value as the platform's variant held it: null, integer, floating point,
// Boolean, text (UTF-8), bytes or date-time.
class DbVariant {
public:
    enum class Kind { Null, Integer, Float, Boolean, String, Bytes, DateTime };

    DbVariant() = default;
    DbVariant(std::nullptr_t) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    DbVariant(T v) : value_(static_cast<std::int64_t>(v)) {}
    DbVariant(bool v) : value_(v) {}
    DbVariant(double v) : value_(v) {}
    DbVariant(const char* v) : value_(std::string(v ? v : "")) {}
    DbVariant(std::string v) : value_(std::move(v)) {}
    DbVariant(std::string_view v) : value_(std::string(v)) {}
    DbVariant(DbBytes v) : value_(std::move(v)) {}
    DbVariant(DbDateTime v) : value_(v) {}

    static DbVariant Null() { return {}; }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool IsNull() const { return kind() == Kind::Null; }

    // Conversions as the platform's variants made them; a NULL or a text that is no
    // number raises EVariantTypeCastError (Boolean, numbers, date-time). AsString of
    // a NULL is the empty text; numbers read with the German format settings.
    std::int64_t AsInt64() const;
    int AsInteger() const { return static_cast<int>(AsInt64()); }
    double AsFloat() const;
    bool AsBoolean() const;
    std::string AsString() const;
    DbDateTime AsDateTime() const;

    bool operator==(const DbVariant&) const = default;

private:
    [[noreturn]] void CastError(const char* target) const;
    std::variant<std::monostate, std::int64_t, double, bool, std::string, DbBytes, DbDateTime> value_;
};

// Bound values of a statement, in the order of its parameters: each "?" is one
// parameter, each distinct ":NAME" one (at its first appearance).
using SqlArgs = std::vector<DbVariant>;

// Date-time helpers (no time zone: the platform's local date-time values).
DbDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0);
void DecodeDateTime(DbDateTime dt, int& year, int& month, int& day, int& hour, int& minute, int& second, int& ms);

}  // namespace vexa
