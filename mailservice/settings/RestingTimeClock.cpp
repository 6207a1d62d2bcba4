#include "mailservice/settings/RestingTimeClock.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace vexa {

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// 1899-12-30 is day 0 of the platform's date count; 1970-01-01 is day 25569.
constexpr std::int64_t kUnixEpochDay = 25569;

}  // namespace

TDateTime EncodeTimeOfDay(int aHour, int aMinute, int aSecond, int aMilliSecond) {
    const std::int64_t ms =
        ((static_cast<std::int64_t>(aHour) * 60 + aMinute) * 60 + aSecond) * 1000 + aMilliSecond;
    return static_cast<double>(ms) / 86400000.0;
}

TDateTime EncodeLocalDateTime(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond,
                              int aMilliSecond) {
    const std::int64_t day =
        daysFromCivil(aYear, static_cast<unsigned>(aMonth), static_cast<unsigned>(aDay)) + kUnixEpochDay;
    // The platform keeps the time as the absolute fraction on dates before day 0.
    const double time = EncodeTimeOfDay(aHour, aMinute, aSecond, aMilliSecond);
    return day >= 0 ? static_cast<double>(day) + time : static_cast<double>(day) - time;
}

TDateTime LocalDateTimeNow() {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return EncodeLocalDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                               static_cast<int>(ms % 1000));
}

int IsoDayOfWeek(TDateTime aDateTime) {
    // Day 0 (30 December 1899) was a Saturday.
    const std::int64_t day = static_cast<std::int64_t>(std::trunc(aDateTime));
    const std::int64_t mod = ((day + 5) % 7 + 7) % 7;  // 0 Monday ... 6 Sunday
    return static_cast<int>(mod) + 1;
}

}  // namespace vexa
