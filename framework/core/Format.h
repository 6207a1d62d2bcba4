#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "framework/core/Exception.h"

namespace vexa {

// Raised by Format for a placeholder that does not fit its argument, a missing
// argument or a broken placeholder: "Format '<format>' invalid or incompatible with
// argument".
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// One argument of Format: an integer, a floating-point number or a text.
class FormatArg {
public:
    using Value = std::variant<std::int64_t, std::uint64_t, double, std::string>;

    template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
    FormatArg(T v) : value_(static_cast<std::int64_t>(v)) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_signed_v<T> &&
                                               !std::is_same_v<T, bool>, int> = 0>
    FormatArg(T v) : value_(static_cast<std::uint64_t>(v)) {}
    FormatArg(bool v) : value_(static_cast<std::int64_t>(v)) {}
    FormatArg(double v) : value_(v) {}
    FormatArg(float v) : value_(static_cast<double>(v)) {}
    FormatArg(const char* v) : value_(std::string(v ? v : "")) {}
    FormatArg(std::string_view v) : value_(std::string(v)) {}
    FormatArg(const std::string& v) : value_(v) {}

    const Value& value() const { return value_; }

private:
    Value value_;
};

// The fixed German format settings that stand for "the process's default format
// settings": never the process locale.
struct FormatSettings {
    char decimalSeparator = ',';
    char thousandSeparator = '.';
    std::string shortDateFormat = "dd.mm.yyyy";
    std::string longTimeFormat = "hh:nn:ss";
};
const FormatSettings& germanFormatSettings();

// Placeholders: %d %u %x %X %s %f %e %g %n %m %p with index ("%1:s"), width,
// "-" and precision ("%.0n"), "%%"; decimal and thousands separators from the German
// settings. A placeholder that does not fit its argument, or a missing argument,
// raises EConvertError with the platform's text "Format '%s' invalid or incompatible
// with argument".
//
// Details callers may rely on:
// - Hexadecimal digits are upper case for %x and %X alike (as the platform printed).
// - A negative integer in the 32-bit range prints with %x / %u as its 32-bit pattern
//   ("%.8X" of an HRESULT gives "80004005"); other integers use 64 bits.
// - Precision: %d/%u/%x minimum digits (zero-padded after the sign); %s maximum
//   characters; %e/%g significant digits (default 15); %f/%n/%m decimals (default 2).
// - %f/%e/%g/%n/%m take integers as well as floating-point values; %d/%u/%x/%s do
//   not convert (a floating-point value for %d raises, as on the platform).
// - Floating-point values are rounded to 15 significant digits first, then half away
//   from zero ("%.2f" of 1.005 is "1,01"). %m prints "1.234,56 €".
// - Width and precision count UTF-16 code units; text is never cut inside a character.
std::string Format(std::string_view format, std::initializer_list<FormatArg> args);
// The same with an argument list built at run time.
std::string FormatV(std::string_view format, const std::vector<FormatArg>& args);

// Floating-point to text and back with the German settings. FloatToStr gives the
// shortest text (15 significant digits, as the platform did). StrToFloatAny accepts
// either "," or "." as the decimal separator; false when the text is no number.
std::string FloatToStr(double value);
bool StrToFloatAny(std::string_view text, double& value);

}  // namespace vexa
