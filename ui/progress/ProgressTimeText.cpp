/*
 * Turns times held as a double counting days into German text: durations in words, times of day
 * and dates as fixed numeric patterns. The functions keep no state; whole days come from rounding
 * down, and the fraction is converted to milliseconds before it is split.
 */
#include "ui/progress/ProgressTimeText.h"

#include <cmath>
#include <cstdio>

namespace vexa::ui {

namespace {

constexpr std::int64_t kMsPerDay = 86400000;

std::int64_t ToMs(double days) {
    // Zero, negative, infinite and NaN durations end as 0 ms, which DurationToText answers with an
    // empty text.
    if (!std::isfinite(days) || days <= 0) return 0;
    return static_cast<std::int64_t>(std::llround(days * kMsPerDay));
}

std::string Part(std::int64_t n, const char* singular, const char* plural) {
    return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

}  // namespace

std::string DurationToText(double ADuration) {
    const std::int64_t ms = ToMs(ADuration);
    if (ms < 1000) return {};
    const std::int64_t parts[4] = {(ms / kMsPerDay) & 0xFFFF, (ms / 3600000) % 24, (ms / 60000) % 60, (ms / 1000) % 60};
    static const char* const singular[4] = {"Tag", "Stunde", "Minute", "Sekunde"};
    static const char* const plural[4] = {"Tage", "Stunden", "Minuten", "Sekunden"};
    std::string text = ms > 30 * 60000 ? "ungefähr " : "";
    for (int i = 0; i < 4; ++i) {
        if (parts[i] == 0) continue;
        text += Part(parts[i], singular[i], plural[i]);
        // A second part follows only a leading part of at most 4: 90 minutes give "ungefähr 1
        // Stunde und 30 Minuten", while 5 hours 30 minutes give "ungefähr 5 Stunden".
        if (parts[i] <= 4 && i < 3) text += " und " + Part(parts[i + 1], singular[i + 1], plural[i + 1]);
        break;
    }
    return text;
}

std::uint8_t PercentDecimalsFor(double AEstimatedDuration, std::uint8_t AMaxDecimals) {
    const double s = AEstimatedDuration * 86400.0;
    std::uint8_t d = 0;
    if (s > 100000) d = 3;
    else if (s > 10000) d = 2;
    else if (s > 1000) d = 1;
    return d < AMaxDecimals ? d : AMaxDecimals;
}

std::int64_t DateOf(double ADateTime) { return static_cast<std::int64_t>(std::floor(ADateTime)); }

std::string FormatTimeOfDay(double ADateTime, bool AWithSeconds) {
    const double frac = ADateTime - std::floor(ADateTime);
    std::int64_t ms = std::llround(frac * kMsPerDay);
    // Rounding can reach a full day just before midnight; the cap shows 23:59:59 instead of
    // 24:00:00.
    if (ms >= kMsPerDay) ms = kMsPerDay - 1;
    const int h = static_cast<int>(ms / 3600000), n = static_cast<int>(ms / 60000 % 60), s = static_cast<int>(ms / 1000 % 60);
    char buf[48];
    if (AWithSeconds) std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, n, s);
    else std::snprintf(buf, sizeof buf, "%02d:%02d", h, n);
    return buf;
}

std::string FormatDate(double ADateTime) {
    // Days since 1899-12-30 to a civil date (proleptic Gregorian).
    const std::int64_t z = DateOf(ADateTime) - 25569 + 719468;  // days since 0000-03-01
    // Eras are blocks of 400 years or 146097 days; the shift for negative z makes the division
    // round down.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March, which puts the leap day at the end of the year. Day 25569 gives doy
    // 306 and mp 10, hence 01.01.1970.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04lld", d, m, y);
    return buf;
}

}  // namespace vexa::ui
