#include "mailservice/settings/RestingTime.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "framework/core/Enumeration.h"  // EArgumentOutOfRangeException
#include "mailservice/settings/RestingTimeClock.h"

namespace vexa {

namespace {

constexpr std::int64_t kMSecsPerDay = 86400000;

// Short day names of the German format settings, Monday first.
constexpr const char* kShortDayNames[7] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};

// The time of day of a moment (its fraction, the sign dropped as the platform did).
double timeOfDay(double aValue) {
    return std::fabs(aValue - std::trunc(aValue));
}

std::int64_t toMilliseconds(double aDayFraction) {
    return std::llround(aDayFraction * kMSecsPerDay);
}

// Whether two times would be stored as the same bytes: a -0.0 (or a NaN) taken from the
// registry is kept as it is, so the item saves back what it loaded.
bool sameStoredTime(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

}  // namespace

// ---------------------------------------------------------------- TRestingTime_Item

TRestingTime_Item::~TRestingTime_Item() = default;

void TRestingTime_Item::Changed() {
    if (FLoadingCnt <= 0 && FList) FList->Changed();
}

void TRestingTime_Item::SetDays(std::uint8_t aValue) {
    if (aValue == FDays) return;
    FDays = aValue;
    Changed();
}

void TRestingTime_Item::SetEndTime(TDateTime aValue) {
    if (sameStoredTime(aValue, FEndTime)) return;
    FEndTime = aValue;
    Changed();
}

void TRestingTime_Item::SetStartTime(TDateTime aValue) {
    if (sameStoredTime(aValue, FStartTime)) return;
    FStartTime = aValue;
    Changed();
}

int TRestingTime_Item::GetIndex() const {
    return FList ? FList->IndexOf(this) : -1;
}

void TRestingTime_Item::EndLoad() {
    --FLoadingCnt;
    if (FLoadingCnt < 0) FLoadingCnt = 0;
}

void TRestingTime_Item::SetList(TRestingTime_List* aList) {
    MoveItemToList(FList, aList, shared_from_this());
}

void TRestingTime_Item::Assign(const IRestingTime_Item& aSource) {
    SetDays(aSource.GetDays());
    SetStartTime(aSource.GetStartTime());
    SetEndTime(aSource.GetEndTime());
}

std::string TRestingTime_Item::DaysCaption(std::uint8_t aDays) {
    switch (aDays) {
        case 0:
            return std::string();
        case DaysAll:
            return "T\xC3\xA4glich";
        case DaysMonToSat:
            return "Werktags";
        case DaysMonToFri:
            return "Wochentags";
        case DaysWeekend:
            return "Wochenende";
        default:
            break;
    }
    std::string result;
    for (int bit = 0; bit < 7; ++bit) {
        if ((aDays & (1u << bit)) == 0) continue;
        if (!result.empty()) result += ',';
        result += kShortDayNames[bit];
    }
    return result;
}

std::string TRestingTime_Item::TimeCaption(TDateTime aTime) {
    // The platform rounds to the millisecond first, then reads hours and minutes.
    const std::int64_t ms = toMilliseconds(timeOfDay(aTime)) % kMSecsPerDay;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d Uhr", static_cast<int>(ms / 3600000),
                  static_cast<int>((ms / 60000) % 60));
    return buf;
}

void TRestingTime_Item::GetStrings(std::string& aDays, std::string& aStartTime, std::string& aEndTime) const {
    aDays = DaysCaption(FDays);
    aStartTime = TimeCaption(FStartTime);
    aEndTime = TimeCaption(FEndTime);
}

std::string TRestingTime_Item::ToString() const {
    std::string days, start, end;
    GetStrings(days, start, end);
    return days + " von " + start + " bis " + end;
}

bool TRestingTime_Item::Covers(TDateTime aDateTime) const {
    // Everything in whole milliseconds, the over-midnight decision included: compared as
    // doubles, a moment at exactly the start (22:00:00.000 on a date) can fall a few
    // ulps short of the start time and would be handed to the day before.
    const std::int64_t s = toMilliseconds(timeOfDay(FStartTime)) % kMSecsPerDay;
    std::int64_t e = toMilliseconds(timeOfDay(FEndTime)) % kMSecsPerDay;
    std::int64_t t = toMilliseconds(timeOfDay(aDateTime));
    int d = IsoDayOfWeek(aDateTime);
    if (t >= kMSecsPerDay) {
        // Rounded up to the next midnight.
        t -= kMSecsPerDay;
        d = d == 7 ? 1 : d + 1;
    }
    if (s >= e) {
        // Over midnight (or a full day): the part after midnight belongs to the day before.
        e += kMSecsPerDay;
        if (t < s) {
            t += kMSecsPerDay;
            d = d == 1 ? 7 : d - 1;
        }
    }
    return s <= t && t <= e && (FDays & (1u << (d - 1))) != 0;
}

// ---------------------------------------------------------------- TRestingTime_List

IRestingTime_ItemPtr TRestingTime_List::NewItem() {
    return std::make_shared<TRestingTime_Item>();
}

IRestingTime_ItemPtr TRestingTime_List::AddItem() {
    IRestingTime_ItemPtr item = NewItem();
    item->SetList(this);
    return item;
}

void TRestingTime_List::Assign(const TRestingTime_List& aRestingTime_List) {
    if (&aRestingTime_List == this) return;
    Clear();
    for (const IRestingTime_ItemPtr& source : aRestingTime_List) AddItem()->Assign(*source);
}

bool TRestingTime_List::IsRestingTime(TDateTime aDateTime) const {
    for (const IRestingTime_ItemPtr& item : *this)
        if (item->Covers(aDateTime)) return true;
    return false;
}

}  // namespace vexa
