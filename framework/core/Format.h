#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace vexa {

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

// Delphi Format semantics: %d %u %x %X %s %f %e %g %n %m %p with index ("%1:s"), width,
// "-" and precision ("%.0n"), "%%"; decimal and thousands separators from the German
// settings. A placeholder that does not fit its argument, or a missing argument,
// raises EConvertError with the platform's text "Format '%s' invalid or incompatible
// with argument".
std::string Format(std::string_view format, std::initializer_list<FormatArg> args);

// Floating-point to text and back with the German settings. FloatToStr gives the
// shortest text (15 significant digits, as the platform did). StrToFloatAny accepts
// either "," or "." as the decimal separator; false when the text is no number.
std::string FloatToStr(double value);
bool StrToFloatAny(std::string_view text, double& value);

}  // namespace vexa
