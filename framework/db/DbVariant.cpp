#include "framework/db/DbVariant.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "framework/core/Format.h"

namespace vexa {

namespace {

const char* kindName(DbVariant::Kind k) {
    switch (k) {
        case DbVariant::Kind::Null: return "Null";
        case DbVariant::Kind::Integer: return "Int64";
        case DbVariant::Kind::Float: return "Double";
        case DbVariant::Kind::Boolean: return "Boolean";
        case DbVariant::Kind::String: return "UnicodeString";
        case DbVariant::Kind::Bytes: return "Array Byte";
        case DbVariant::Kind::DateTime: return "Date";
    }
    return "Unknown";
}

std::string trimmed(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

bool parseInt(const std::string& text, std::int64_t& out) {
    const std::string t = trimmed(text);
    if (t.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    if (errno != 0 || end != t.c_str() + t.size()) return false;
    out = v;
    return true;
}

// Numbers in text: either "," or "." as the decimal separator (the German settings).
bool parseFloat(const std::string& text, double& out) { return StrToFloatAny(trimmed(text), out); }

std::string two(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

}  // namespace

void DbVariant::CastError(const char* target) const {
    throw EVariantTypeCastError(std::string("Variante des Typs (") + kindName(kind()) +
                                ") konnte nicht in Typ (" + target + ") konvertiert werden");
}

std::int64_t DbVariant::AsInt64() const {
    switch (kind()) {
        case Kind::Integer: return std::get<std::int64_t>(value_);
        case Kind::Float: return static_cast<std::int64_t>(std::llround(std::get<double>(value_)));
        case Kind::Boolean: return std::get<bool>(value_) ? -1 : 0;
        case Kind::DateTime: return static_cast<std::int64_t>(std::llround(std::get<DbDateTime>(value_).value));
        case Kind::String: {
            std::int64_t v;
            if (parseInt(std::get<std::string>(value_), v)) return v;
            double d;
            if (parseFloat(std::get<std::string>(value_), d)) return static_cast<std::int64_t>(std::llround(d));
            break;
        }
        default: break;
    }
    CastError("Int64");
}

double DbVariant::AsFloat() const {
    switch (kind()) {
        case Kind::Integer: return static_cast<double>(std::get<std::int64_t>(value_));
        case Kind::Float: return std::get<double>(value_);
        case Kind::Boolean: return std::get<bool>(value_) ? -1.0 : 0.0;
        case Kind::DateTime: return std::get<DbDateTime>(value_).value;
        case Kind::String: {
            double d;
            if (parseFloat(std::get<std::string>(value_), d)) return d;
            break;
        }
        default: break;
    }
    CastError("Double");
}

bool DbVariant::AsBoolean() const {
    switch (kind()) {
        case Kind::Integer: return std::get<std::int64_t>(value_) != 0;
        case Kind::Float: return std::get<double>(value_) != 0.0;
        case Kind::Boolean: return std::get<bool>(value_);
        case Kind::String: {
            const std::string t = trimmed(std::get<std::string>(value_));
            std::string u;
            for (char c : t) u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (u == "TRUE") return true;
            if (u == "FALSE") return false;
            double d;
            if (parseFloat(t, d)) return d != 0.0;
            break;
        }
        default: break;
    }
    CastError("Boolean");
}

std::string DbVariant::AsString() const {
    switch (kind()) {
        case Kind::Null: return {};
        case Kind::Integer: return std::to_string(std::get<std::int64_t>(value_));
        case Kind::Float: return FloatToStr(std::get<double>(value_));
        case Kind::Boolean: return std::get<bool>(value_) ? "True" : "False";
        case Kind::String: return std::get<std::string>(value_);
        case Kind::Bytes: return std::get<DbBytes>(value_).data;
        case Kind::DateTime: {
            int y, mo, d, h, mi, s, ms;
            DecodeDateTime(std::get<DbDateTime>(value_), y, mo, d, h, mi, s, ms);
            std::string text = two(d) + "." + two(mo) + "." + std::to_string(y);
            if (h || mi || s || ms) text += " " + two(h) + ":" + two(mi) + ":" + two(s);
            return text;
        }
    }
    return {};
}

DbDateTime DbVariant::AsDateTime() const {
    switch (kind()) {
        case Kind::DateTime: return std::get<DbDateTime>(value_);
        case Kind::Integer:
        case Kind::Float: return DbDateTime{AsFloat()};
        default: break;
    }
    CastError("Date");
}

// Days from 0001-01-01 in the proleptic Gregorian calendar (civil-from-days algorithm).
static std::int64_t daysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;  // days since 1970-01-01
}

static void civilFromDays(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// 1899-12-30 is day 0 of the platform's date-time; 1970-01-01 is day 25569.
constexpr std::int64_t kUnixEpochAsDateTime = 25569;

DbDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms) {
    const double days = static_cast<double>(daysFromCivil(year, month, day) + kUnixEpochAsDateTime);
    const double frac = ((hour * 3600.0 + minute * 60.0 + second) * 1000.0 + ms) / 86400000.0;
    return DbDateTime{days + frac};
}

void DecodeDateTime(DbDateTime dt, int& year, int& month, int& day, int& hour, int& minute, int& second, int& ms) {
    const double whole = std::floor(dt.value);
    std::int64_t msOfDay = std::llround((dt.value - whole) * 86400000.0);
    std::int64_t days = static_cast<std::int64_t>(whole);
    if (msOfDay >= 86400000) {
        msOfDay -= 86400000;
        ++days;
    }
    civilFromDays(days - kUnixEpochAsDateTime, year, month, day);
    hour = static_cast<int>(msOfDay / 3600000);
    minute = static_cast<int>(msOfDay / 60000 % 60);
    second = static_cast<int>(msOfDay / 1000 % 60);
    ms = static_cast<int>(msOfDay % 1000);
}

}  // namespace vexa
