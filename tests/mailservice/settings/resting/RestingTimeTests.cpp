#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/Enumeration.h"
#include "mailservice/settings/RestingTime.h"
#include "mailservice/settings/RestingTimeClock.h"

using namespace vexa;

namespace {

// Week of 7 December 2026: Monday the 7th ... Sunday the 13th, Monday the 14th.
enum Day { Mon = 7, Tue = 8, Wed = 9, Thu = 10, Fri = 11, Sat = 12, Sun = 13, NextMon = 14 };

constexpr std::uint8_t bit(int isoDay) {
    return static_cast<std::uint8_t>(1u << (isoDay - 1));
}

struct Moment {
    int day, hour, minute, second = 0, ms = 0;
};

TDateTime at(const Moment& m) {
    return EncodeLocalDateTime(2026, 12, m.day, m.hour, m.minute, m.second, m.ms);
}

struct CoverCase {
    const char* what;
    std::uint8_t days;
    int startH, startM, endH, endM;
    Moment moment;
    bool covered;
};

}  // namespace

TEST(RestingTimeClock, WeekdaysAndDayCount) {
    EXPECT_EQ(EncodeLocalDateTime(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeLocalDateTime(2000, 1, 1, 12), 36526.5);
    EXPECT_EQ(IsoDayOfWeek(at({Mon, 0, 0})), 1);
    EXPECT_EQ(IsoDayOfWeek(at({Sun, 23, 59, 59, 999})), 7);
    EXPECT_EQ(IsoDayOfWeek(0.0), 6);  // 30 December 1899 was a Saturday
}

TEST(RestingTime, CoverageTable) {
    const std::vector<CoverCase> cases = {
        {"day set 0 never covers", 0, 0, 0, 0, 0, {Wed, 12, 0}, false},
        {"bit 7 alone never covers", 0x80, 0, 0, 0, 0, {Wed, 12, 0}, false},
        {"same day: start bound", bit(3), 8, 0, 12, 0, {Wed, 8, 0}, true},
        {"same day: end bound", bit(3), 8, 0, 12, 0, {Wed, 12, 0, 0, 0}, true},
        {"same day: 1 ms after end", bit(3), 8, 0, 12, 0, {Wed, 12, 0, 0, 1}, false},
        {"same day: 1 ms before start", bit(3), 8, 0, 12, 0, {Wed, 7, 59, 59, 999}, false},
        {"same day: other weekday", bit(3), 8, 0, 12, 0, {Thu, 10, 0}, false},
        {"midnight: evening of the day", bit(7), 22, 0, 6, 0, {Sun, 23, 0}, true},
        {"midnight: start bound", bit(7), 22, 0, 6, 0, {Sun, 22, 0}, true},
        {"midnight: before start", bit(7), 22, 0, 6, 0, {Sun, 21, 59, 59, 999}, false},
        {"midnight: morning after, Sunday wraps to Monday", bit(7), 22, 0, 6, 0, {NextMon, 5, 0}, true},
        {"midnight: end bound next morning", bit(7), 22, 0, 6, 0, {NextMon, 6, 0, 0, 0}, true},
        {"midnight: 1 ms after end next morning", bit(7), 22, 0, 6, 0, {NextMon, 6, 0, 0, 1}, false},
        {"midnight: own morning belongs to the day before", bit(7), 22, 0, 6, 0, {Sun, 5, 0}, false},
        {"midnight: Saturday's period covers Sunday morning", bit(6), 22, 0, 6, 0, {Sun, 5, 0}, true},
        {"midnight: Monday 03:00 is Sunday's", bit(1), 22, 0, 6, 0, {Mon, 3, 0}, false},
        {"midnight: Monday's period ends Tuesday 06:00", bit(1), 22, 0, 6, 0, {Tue, 6, 0}, true},
        {"00:00-00:00 every day: midnight", 127, 0, 0, 0, 0, {Mon, 0, 0}, true},
        {"00:00-00:00 every day: last ms", 127, 0, 0, 0, 0, {Wed, 23, 59, 59, 999}, true},
        {"00:00-00:00 Monday: Monday's last ms", bit(1), 0, 0, 0, 0, {Mon, 23, 59, 59, 999}, true},
        {"00:00-00:00 Monday: Tuesday 00:00 is Tuesday's", bit(1), 0, 0, 0, 0, {Tue, 0, 0}, false},
        {"start = end 10:00 Tuesday: next day before 10", bit(2), 10, 0, 10, 0, {Wed, 9, 59}, true},
        {"start = end 10:00 Tuesday: next day 10:00:00.001", bit(2), 10, 0, 10, 0, {Wed, 10, 0, 0, 1}, false},
        {"start = end 10:00 Tuesday: same day before 10", bit(2), 10, 0, 10, 0, {Tue, 9, 59}, false},
    };
    for (const CoverCase& c : cases) {
        TRestingTime_List list;
        IRestingTime_ItemPtr item = list.AddItem();
        item->SetDays(c.days);
        item->SetStartTime(EncodeTimeOfDay(c.startH, c.startM));
        item->SetEndTime(EncodeTimeOfDay(c.endH, c.endM));
        EXPECT_EQ(list.IsRestingTime(at(c.moment)), c.covered) << c.what;
    }
}

TEST(RestingTime, BoundsCompareWholeMillisecondsAndIgnoreDates) {
    TRestingTime_List list;
    IRestingTime_ItemPtr item = list.AddItem();
    item->SetDays(bit(3));
    // A date part on the times is ignored: 08:00 to 12:00.
    item->SetStartTime(45000.0 + EncodeTimeOfDay(8, 0));
    item->SetEndTime(3.0 + EncodeTimeOfDay(12, 0));
    const double ms = 1.0 / 86400000.0;
    EXPECT_TRUE(list.IsRestingTime(at({Wed, 12, 0}) + 0.4 * ms));   // rounds to 12:00:00.000
    EXPECT_FALSE(list.IsRestingTime(at({Wed, 12, 0}) + 0.6 * ms));  // rounds to 12:00:00.001
    EXPECT_TRUE(list.IsRestingTime(at({Wed, 8, 0}) - 0.4 * ms));
}

TEST(RestingTime, ListTestsEveryItemAndEmptyListNever) {
    TRestingTime_List list;
    EXPECT_FALSE(list.IsRestingTime(at({Wed, 12, 0})));
    IRestingTime_ItemPtr first = list.AddItem();
    first->SetDays(bit(1));
    first->SetStartTime(EncodeTimeOfDay(8, 0));
    first->SetEndTime(EncodeTimeOfDay(9, 0));
    IRestingTime_ItemPtr second = list.AddItem();
    second->SetDays(bit(3));
    second->SetStartTime(EncodeTimeOfDay(11, 0));
    second->SetEndTime(EncodeTimeOfDay(13, 0));
    EXPECT_TRUE(list.IsRestingTime(at({Wed, 12, 0})));
    EXPECT_TRUE(list.IsRestingTime(at({Mon, 8, 30})));
    EXPECT_FALSE(list.IsRestingTime(at({Mon, 12, 0})));
}

TEST(RestingTime, Captions) {
    struct Case {
        std::uint8_t days;
        const char* caption;
    };
    const Case cases[] = {
        {0, ""},
        {127, "T\xC3\xA4glich"},
        {63, "Werktags"},
        {31, "Wochentags"},
        {96, "Wochenende"},
        {5, "Mo,Mi"},
        {64, "So"},
        {159, "Mo,Di,Mi,Do,Fr"},        // 31 plus bit 7: the whole byte decides
        {255, "Mo,Di,Mi,Do,Fr,Sa,So"},  // likewise 127 plus bit 7
        {0x80, ""},
    };
    for (const Case& c : cases) {
        IRestingTime_ItemPtr item = TRestingTime_List::NewItem();
        item->SetDays(c.days);
        std::string days, start, end;
        item->GetStrings(days, start, end);
        EXPECT_EQ(days, c.caption) << int(c.days);
    }

    struct TimeCase {
        double time;
        const char* text;
    };
    const TimeCase times[] = {
        {EncodeTimeOfDay(22, 0), "22:00 Uhr"},
        {EncodeTimeOfDay(6, 5), "06:05 Uhr"},
        {EncodeTimeOfDay(23, 59, 59, 999), "23:59 Uhr"},
        {2.0 + EncodeTimeOfDay(7, 30), "07:30 Uhr"},
    };
    for (const TimeCase& t : times) EXPECT_EQ(TRestingTime_Item::TimeCaption(t.time), t.text);

    IRestingTime_ItemPtr item = TRestingTime_List::NewItem();
    EXPECT_EQ(item->ToString(), " von 00:00 Uhr bis 00:00 Uhr");
    item->SetDays(31);
    item->SetStartTime(EncodeTimeOfDay(22, 0));
    item->SetEndTime(EncodeTimeOfDay(6, 0));
    EXPECT_EQ(item->ToString(), "Wochentags von 22:00 Uhr bis 06:00 Uhr");
}

TEST(RestingTime, SettersNotifyOnlyOnChangeAndOutsideLoading) {
    TRestingTime_List list;
    int notified = 0;
    list.OnChanged = [&](TRestingTime_List& sender) {
        EXPECT_EQ(&sender, &list);
        ++notified;
    };
    IRestingTime_ItemPtr item = list.AddItem();
    EXPECT_EQ(notified, 1);  // the add

    item->SetDays(0);
    item->SetStartTime(0.0);
    item->SetEndTime(0.0);
    EXPECT_EQ(notified, 1);  // equal values

    item->SetDays(3);
    item->SetStartTime(0.5);
    item->SetEndTime(0.75);
    EXPECT_EQ(notified, 4);

    item->BeginLoad();
    item->SetDays(4);
    item->SetEndTime(0.8);
    EXPECT_EQ(notified, 4);
    EXPECT_EQ(item->GetDays(), 4);
    item->EndLoad();
    item->EndLoad();  // at 0 it stays 0, so the next change notifies
    item->SetDays(5);
    EXPECT_EQ(notified, 5);

    // A detached item notifies nobody.
    IRestingTime_ItemPtr loose = TRestingTime_List::NewItem();
    loose->SetDays(1);
    EXPECT_EQ(notified, 5);
}

TEST(RestingTime, AssignListNotifiesPerRemovalAdditionAndChangedValue) {
    TRestingTime_List source;
    IRestingTime_ItemPtr a = source.AddItem();
    a->SetDays(31);
    a->SetStartTime(EncodeTimeOfDay(22, 0));
    a->SetEndTime(EncodeTimeOfDay(6, 0));  // 3 changed values
    IRestingTime_ItemPtr b = source.AddItem();
    b->SetDays(1);
    b->SetEndTime(0.5);  // 2 changed values
    source.AddItem();    // defaults: none

    TRestingTime_List target;
    target.AddItem()->SetDays(9);
    target.AddItem();
    int notified = 0;
    target.OnChanged = [&](TRestingTime_List&) { ++notified; };
    const IRestingTime_ItemPtr old = target[0];

    target.Assign(source);
    EXPECT_EQ(notified, 2 + 3 + 5);
    ASSERT_EQ(target.Count(), 3);
    EXPECT_EQ(old->GetList(), nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(target[i], source[i]);  // copies, not shared periods
        EXPECT_EQ(target[i]->GetDays(), source[i]->GetDays());
        EXPECT_EQ(target[i]->GetStartTime(), source[i]->GetStartTime());
        EXPECT_EQ(target[i]->GetEndTime(), source[i]->GetEndTime());
        EXPECT_EQ(target[i]->GetIndex(), i);
    }
}

TEST(RestingTime, MembershipMovesAndNeverDangles) {
    TRestingTime_List first, second;
    int firstNotified = 0, secondNotified = 0;
    first.OnChanged = [&](TRestingTime_List&) { ++firstNotified; };
    second.OnChanged = [&](TRestingTime_List&) { ++secondNotified; };

    IRestingTime_ItemPtr item = TRestingTime_List::NewItem();
    EXPECT_EQ(item->GetIndex(), -1);
    first.AddItem();
    item->SetList(&first);
    EXPECT_EQ(item->GetIndex(), 1);
    item->SetList(&first);  // its list already: nothing
    EXPECT_EQ(first.Count(), 2);

    second.Add(item);  // the generic add moves it out of the first list
    EXPECT_EQ(first.Count(), 1);
    EXPECT_EQ(second.Count(), 1);
    EXPECT_EQ(item->GetList(), &second);
    EXPECT_EQ(item->GetIndex(), 0);

    IRestingTime_ItemPtr extracted = second.Extract(item);
    EXPECT_EQ(extracted, item);
    EXPECT_EQ(item->GetList(), nullptr);

    firstNotified = secondNotified = 0;
    item->SetDays(7);  // detached: reaches no list
    EXPECT_EQ(firstNotified + secondNotified, 0);

    // A list that ends leaves its items without a reference to it.
    auto dying = std::make_unique<TRestingTime_List>();
    IRestingTime_ItemPtr survivor = dying->AddItem();
    dying.reset();
    EXPECT_EQ(survivor->GetList(), nullptr);
    EXPECT_EQ(survivor->GetIndex(), -1);
    survivor->SetDays(3);  // must not touch the destroyed list

    EXPECT_THROW(first.Items(1), EArgumentOutOfRangeException);
    EXPECT_THROW(first.Delete(-1), EArgumentOutOfRangeException);
}

// The rest of the generic list: replacing and range operations move items in and out
// like Add and Delete do, and a nil item is refused without changing the list.
TEST(RestingTime, GenericListOperationsKeepMembership) {
    TRestingTime_List list, other;
    int notified = 0;
    list.OnChanged = [&](TRestingTime_List&) { ++notified; };
    IRestingTime_ItemPtr a = list.AddItem();
    IRestingTime_ItemPtr b = other.AddItem();
    notified = 0;

    list.SetItem(0, b);  // a removed, b added (and taken from the other list)
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(a->GetList(), nullptr);
    EXPECT_EQ(b->GetList(), &list);
    EXPECT_EQ(other.Count(), 0);

    list.AddRange({a, TRestingTime_List::NewItem()});
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(a->GetIndex(), 1);
    list.DeleteRange(0, 2);
    EXPECT_EQ(a->GetList(), nullptr);
    EXPECT_EQ(b->GetList(), nullptr);
    EXPECT_EQ(list.Count(), 1);

    notified = 0;
    const std::vector<std::function<void()>> nilCases = {
        [&] { list.Add(nullptr); },
        [&] { list.Insert(0, nullptr); },
        [&] { list.SetItem(0, nullptr); },
        [&] { list.AddRange({a, nullptr}); },
    };
    for (const auto& nilCase : nilCases) EXPECT_THROW(nilCase(), EArgumentOutOfRangeException);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(a->GetList(), nullptr);
    EXPECT_EQ(notified, 0);
}
