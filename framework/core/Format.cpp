#include "framework/core/Format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/text/Utf.h"

namespace vexa {

const FormatSettings& germanFormatSettings() {
    static const FormatSettings settings;
    return settings;
}

namespace {

// A floating-point value as sign, significant decimal digits and the decimal
// exponent: value = 0.d1d2d3... * 10^exponent. At most 15 significant digits, as the
// platform printed its floating-point values.
struct Decimal {
    bool negative = false;
    std::string digits;  // no leading zeros; empty for zero
    int exponent = 0;
};

constexpr int kSignificantDigits = 15;

Decimal toDecimal(double v) {
    Decimal d;
    d.negative = std::signbit(v) && v != 0.0;
    if (v == 0.0) return d;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", kSignificantDigits - 1, std::fabs(v));
    // buf: d.dddddddddddddde[+-]xx
    std::string digits;
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits.push_back(*p);
    const int e10 = *p == 'e' ? std::atoi(p + 1) : 0;
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    d.digits = digits;
    d.exponent = e10 + 1;
    return d;
}

// Rounds the digits half away from zero so that at most `count` digits remain
// (count may be <= 0: the value rounds to 0 or to one unit of the next position).
void roundDigits(Decimal& d, int count) {
    if (static_cast<int>(d.digits.size()) <= count) return;
    if (count < 0) {
        d.digits.clear();
        return;
    }
    const bool up = d.digits[static_cast<std::size_t>(count)] >= '5';
    d.digits.resize(static_cast<std::size_t>(count));
    if (up) {
        int i = count - 1;
        while (i >= 0 && d.digits[static_cast<std::size_t>(i)] == '9') {
            d.digits[static_cast<std::size_t>(i)] = '0';
            --i;
        }
        if (i < 0) {
            d.digits.insert(d.digits.begin(), '1');
            ++d.exponent;
        } else {
            ++d.digits[static_cast<std::size_t>(i)];
        }
    }
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    if (d.digits.empty()) d.exponent = 0;
}

char digitAt(const Decimal& d, int pos) {  // pos 0 = first significant digit
    return pos >= 0 && pos < static_cast<int>(d.digits.size()) ? d.digits[static_cast<std::size_t>(pos)] : '0';
}

std::string groupThousands(const std::string& intPart, char sep) {
    std::string out;
    const std::size_t n = intPart.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out.push_back(sep);
        out.push_back(intPart[i]);
    }
    return out;
}

std::string exponentText(int exp, bool plusSign, int minDigits) {
    std::string out = "E";
    if (exp < 0) out.push_back('-');
    else if (plusSign) out.push_back('+');
    std::string num = std::to_string(exp < 0 ? -exp : exp);
    while (static_cast<int>(num.size()) < minDigits) num.insert(num.begin(), '0');
    return out + num;
}

std::optional<std::string> specialText(double v) {
    if (std::isnan(v)) return std::string("NAN");
    if (std::isinf(v)) return std::string(v < 0 ? "-INF" : "INF");
    return std::nullopt;
}

// Scientific: `precision` significant digits, "E", sign, at least `minExpDigits`.
std::string formatExponent(double v, int precision, int minExpDigits, bool plusSign) {
    if (auto s = specialText(v)) return *s;
    const FormatSettings& fs = germanFormatSettings();
    if (precision < 1) precision = 1;
    if (precision > kSignificantDigits) precision = kSignificantDigits;
    Decimal d = toDecimal(v);
    roundDigits(d, precision);
    std::string out = d.negative && !d.digits.empty() ? "-" : "";
    out.push_back(digitAt(d, 0));
    if (precision > 1) out.push_back(fs.decimalSeparator);
    for (int i = 1; i < precision; ++i) out.push_back(digitAt(d, i));
    const int exp = d.digits.empty() ? 0 : d.exponent - 1;
    return out + exponentText(exp, plusSign, minExpDigits);
}

// Fixed (with thousands separators when `thousands`): `decimals` digits after the
// separator. A value with more integer digits than the significant digits is given in
// scientific form, as the platform did.
std::string formatFixed(double v, int decimals, bool thousands) {
    if (auto s = specialText(v)) return *s;
    const FormatSettings& fs = germanFormatSettings();
    if (decimals > 18) decimals = 18;
    Decimal d = toDecimal(v);
    if (d.exponent > kSignificantDigits) return formatExponent(v, kSignificantDigits, 3, true);
    roundDigits(d, d.exponent + decimals);
    std::string intPart;
    for (int i = 0; i < d.exponent; ++i) intPart.push_back(digitAt(d, i));
    if (intPart.empty()) intPart = "0";
    if (thousands) intPart = groupThousands(intPart, fs.thousandSeparator);
    std::string out = d.negative && !d.digits.empty() ? "-" : "";
    out += intPart;
    if (decimals > 0) {
        out.push_back(fs.decimalSeparator);
        for (int i = 0; i < decimals; ++i) out.push_back(digitAt(d, d.exponent + i));
    }
    return out;
}

// General: the shorter of fixed and scientific with at most `precision` significant
// digits, trailing zeros dropped.
std::string formatGeneral(double v, int precision, int minExpDigits) {
    if (auto s = specialText(v)) return *s;
    const FormatSettings& fs = germanFormatSettings();
    if (precision < 1 || precision > kSignificantDigits) precision = kSignificantDigits;
    Decimal d = toDecimal(v);
    roundDigits(d, precision);
    if (d.digits.empty()) return "0";
    std::string out = d.negative ? "-" : "";
    const int n = static_cast<int>(d.digits.size());
    if (d.exponent > precision || d.exponent < -3) {
        out.push_back(d.digits[0]);
        if (n > 1) {
            out.push_back(fs.decimalSeparator);
            out.append(d.digits, 1, std::string::npos);
        }
        return out + exponentText(d.exponent - 1, false, minExpDigits);
    }
    if (d.exponent <= 0) {
        out += "0";
        out.push_back(fs.decimalSeparator);
        out.append(static_cast<std::size_t>(-d.exponent), '0');
        out += d.digits;
        return out;
    }
    for (int i = 0; i < d.exponent; ++i) out.push_back(digitAt(d, i));
    if (n > d.exponent) {
        out.push_back(fs.decimalSeparator);
        out.append(d.digits, static_cast<std::size_t>(d.exponent), std::string::npos);
    }
    return out;
}

// German currency: "1.234,56 €", "-1.234,56 €".
std::string formatCurrency(double v, int decimals) {
    if (auto s = specialText(v)) return *s;
    return formatFixed(v, decimals, true) + " \xE2\x82\xAC";
}

class Formatter {
public:
    Formatter(std::string_view format, const FormatArg* args, std::size_t count)
        : format_(format), args_(args), count_(count) {}

    std::string run() {
        std::string out;
        std::size_t i = 0;
        const std::size_t n = format_.size();
        while (i < n) {
            const char c = format_[i];
            if (c != '%') {
                out.push_back(c);
                ++i;
                continue;
            }
            ++i;
            if (i >= n) fail();
            if (format_[i] == '%') {
                out.push_back('%');
                ++i;
                continue;
            }
            // [index ":"] ["-"] [width] ["." prec] type
            std::optional<long> number = readNumber(i);
            if (i < n && format_[i] == ':') {
                if (!number) fail();
                next_ = static_cast<std::size_t>(*number);
                ++i;
                number.reset();
            }
            bool left = false;
            if (!number && i < n && format_[i] == '-') {
                left = true;
                ++i;
            }
            long width = -1;
            if (number) width = *number;
            else if (auto w = readNumber(i)) width = *w;
            long prec = -1;
            if (i < n && format_[i] == '.') {
                ++i;
                auto p = readNumber(i);
                prec = p ? *p : 0;
            }
            if (i >= n) fail();
            const char type = format_[i++];
            std::string text = convert(type, prec);
            if (width > 0) {
                const std::size_t len = platform::utf16Length(text);
                if (len < static_cast<std::size_t>(width)) {
                    const std::string pad(static_cast<std::size_t>(width) - len, ' ');
                    text = left ? text + pad : pad + text;
                }
            }
            out += text;
        }
        return out;
    }

private:
    [[noreturn]] void fail() const {
        throw EConvertError("Format '" + std::string(format_) + "' invalid or incompatible with argument");
    }

    // Digits, or "*" taking the next argument as the number.
    std::optional<long> readNumber(std::size_t& i) {
        const std::size_t n = format_.size();
        if (i < n && format_[i] == '*') {
            ++i;
            const FormatArg::Value& v = take();
            if (auto p = std::get_if<std::int64_t>(&v)) return static_cast<long>(*p);
            if (auto p = std::get_if<std::uint64_t>(&v)) return static_cast<long>(*p);
            fail();
        }
        if (i >= n || format_[i] < '0' || format_[i] > '9') return std::nullopt;
        long value = 0;
        while (i < n && format_[i] >= '0' && format_[i] <= '9') {
            value = value * 10 + (format_[i] - '0');
            if (value > 100000000) fail();
            ++i;
        }
        return value;
    }

    const FormatArg::Value& take() {
        if (next_ >= count_) fail();
        return args_[next_++].value();
    }

    std::string convert(char type, long prec) {
        switch (type) {
        case 'd': case 'D': return integer(prec, false);
        case 'u': case 'U': return integer(prec, true);
        case 'x': case 'X': return hex(prec);
        case 'p': case 'P': return pointer();
        case 's': case 'S': return text(prec);
        case 'e': case 'E': return formatExponent(real(), prec < 0 ? kSignificantDigits : static_cast<int>(prec), 3, true);
        case 'f': case 'F': return formatFixed(real(), prec < 0 ? 2 : static_cast<int>(prec), false);
        case 'g': case 'G': return formatGeneral(real(), prec < 0 ? kSignificantDigits : static_cast<int>(prec), 0);
        case 'n': case 'N': return formatFixed(real(), prec < 0 ? 2 : static_cast<int>(prec), true);
        case 'm': case 'M': return formatCurrency(real(), prec < 0 ? 2 : static_cast<int>(prec));
        default: fail();
        }
    }

    static std::string zeroPad(std::string digits, long prec) {
        if (prec > 0 && digits.size() < static_cast<std::size_t>(prec))
            digits.insert(0, static_cast<std::size_t>(prec) - digits.size(), '0');
        return digits;
    }

    std::string integer(long prec, bool asUnsigned) {
        const FormatArg::Value& v = take();
        if (auto p = std::get_if<std::int64_t>(&v)) {
            if (asUnsigned) {
                // The platform's integers were 32 bits: a negative 32-bit value prints as
                // its unsigned 32-bit pattern.
                const std::uint64_t u = (*p < 0 && *p >= INT32_MIN)
                                            ? static_cast<std::uint32_t>(static_cast<std::int32_t>(*p))
                                            : static_cast<std::uint64_t>(*p);
                return zeroPad(std::to_string(u), prec);
            }
            if (*p < 0) {
                const std::uint64_t mag = static_cast<std::uint64_t>(-(*p + 1)) + 1;
                return "-" + zeroPad(std::to_string(mag), prec);
            }
            return zeroPad(std::to_string(*p), prec);
        }
        if (auto p = std::get_if<std::uint64_t>(&v)) return zeroPad(std::to_string(*p), prec);
        fail();
    }

    static std::string toHex(std::uint64_t u) {
        static const char kDigits[] = "0123456789ABCDEF";
        std::string s;
        do {
            s.insert(s.begin(), kDigits[u & 0xF]);
            u >>= 4;
        } while (u != 0);
        return s;
    }

    std::string hex(long prec) {
        const FormatArg::Value& v = take();
        std::uint64_t u = 0;
        if (auto p = std::get_if<std::int64_t>(&v)) {
            // A negative value in the 32-bit range prints as the platform's 32-bit
            // pattern (error codes such as 80004005).
            u = (*p < 0 && *p >= INT32_MIN) ? static_cast<std::uint32_t>(static_cast<std::int32_t>(*p))
                                             : static_cast<std::uint64_t>(*p);
        } else if (auto q = std::get_if<std::uint64_t>(&v)) {
            u = *q;
        } else {
            fail();
        }
        return zeroPad(toHex(u), prec);
    }

    std::string pointer() {
        const FormatArg::Value& v = take();
        std::uint64_t u = 0;
        if (auto p = std::get_if<std::int64_t>(&v)) u = static_cast<std::uint64_t>(*p);
        else if (auto q = std::get_if<std::uint64_t>(&v)) u = *q;
        else fail();
        return zeroPad(toHex(u), 16);
    }

    std::string text(long prec) {
        const FormatArg::Value& v = take();
        auto p = std::get_if<std::string>(&v);
        if (!p) fail();
        if (prec >= 0) return std::string(platform::utf16Prefix(*p, static_cast<std::size_t>(prec)));
        return *p;
    }

    // Floating-point placeholders take a number of any kind.
    double real() {
        const FormatArg::Value& v = take();
        if (auto p = std::get_if<double>(&v)) return *p;
        if (auto p = std::get_if<std::int64_t>(&v)) return static_cast<double>(*p);
        if (auto p = std::get_if<std::uint64_t>(&v)) return static_cast<double>(*p);
        fail();
    }

    std::string_view format_;
    const FormatArg* args_;
    std::size_t count_;
    std::size_t next_ = 0;
};

}  // namespace

std::string Format(std::string_view format, std::initializer_list<FormatArg> args) {
    return Formatter(format, args.begin(), args.size()).run();
}

std::string FormatV(std::string_view format, const std::vector<FormatArg>& args) {
    return Formatter(format, args.data(), args.size()).run();
}

std::string FloatToStr(double value) { return formatGeneral(value, kSignificantDigits, 0); }

bool StrToFloatAny(std::string_view text, double& value) {
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && text[b] == ' ') ++b;
    while (e > b && text[e - 1] == ' ') --e;
    std::string s(text.substr(b, e - b));
    // sign, digits with at most one "," or "." , optional exponent
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::string normal;
    bool digits = false;
    bool separator = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            digits = true;
            normal.push_back(c);
        } else if ((c == ',' || c == '.') && !separator) {
            separator = true;
            normal.push_back('.');
        } else {
            break;
        }
    }
    if (!digits) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        normal.push_back('e');
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) normal.push_back(s[i++]);
        bool expDigits = false;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            expDigits = true;
            normal.push_back(s[i]);
        }
        if (!expDigits) return false;
    }
    if (i != s.size()) return false;
    double result = 0;
    const auto [ptr, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), result);
    if (ec != std::errc() || ptr != normal.data() + normal.size()) return false;
    value = negative ? -result : result;
    return true;
}

}  // namespace vexa
