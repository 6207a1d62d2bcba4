#pragma once
#include <cstdint>
#include <string>

namespace vexa::ui {

// German wording of a duration (days as a TDateTime difference): at most two adjacent
// parts, "ungefähr " above half an hour, empty below one second.
std::string DurationToText(double ADuration);

// Decimals of the share done: more for longer jobs, at most AMaxDecimals.
std::uint8_t PercentDecimalsFor(double AEstimatedDuration, std::uint8_t AMaxDecimals);

// "hh:nn:ss" / "hh:nn" of a TDateTime's time of day, "dd.mm.yyyy" of its date (the fixed
// German settings).
std::string FormatTimeOfDay(double ADateTime, bool AWithSeconds);
std::string FormatDate(double ADateTime);
// Whole days of a TDateTime (the date part).
std::int64_t DateOf(double ADateTime);

}  // namespace vexa::ui
