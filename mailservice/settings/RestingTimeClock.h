#pragma once
#include "mailservice/settings/RestingTime.h"

namespace vexa {

// The local date and time now, as the resting-period test takes it.
TDateTime LocalDateTimeNow();

// A local date and time as a day count since 30 December 1899 with the time of day as
// the fraction. No range check beyond what the calendar needs.
TDateTime EncodeLocalDateTime(int aYear, int aMonth, int aDay, int aHour = 0, int aMinute = 0,
                              int aSecond = 0, int aMilliSecond = 0);

// A time of day as a day fraction (EncodeTime of the platform).
TDateTime EncodeTimeOfDay(int aHour, int aMinute, int aSecond = 0, int aMilliSecond = 0);

// ISO weekday of a moment: 1 Monday ... 7 Sunday.
int IsoDayOfWeek(TDateTime aDateTime);

}  // namespace vexa
