#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/List.h"

namespace {

using vexa::EArgumentOutOfRangeException;
using vexa::TCollectionNotification;
using N = TCollectionNotification;

// Records what the list reports.
class RecordingList : public vexa::Tvx_List<std::string> {
public:
    void Notify(const std::string& item, N action) override {
        Tvx_List::Notify(item, action);
        log.emplace_back(item, action);
    }
    std::vector<std::pair<std::string, N>> log;
};

TEST(GenericList, ReportsEveryAddedRemovedAndExtractedItem) {
    RecordingList list;
    list.AddRange({"a", "b"});
    list.Insert(1, "c");                 // a c b
    list.SetItem(0, "d");                // d c b
    EXPECT_EQ(list.Extract("c"), "c");   // d b
    EXPECT_EQ(list.Extract("zz"), "");
    EXPECT_EQ(list.Remove("b"), 1);      // d
    EXPECT_EQ(list.Remove("b"), -1);
    list.AddRange(std::vector<std::string>{"e", "f"});  // d e f
    list.Exchange(0, 2);                 // f e d: no reports
    list.Move(0, 2);                     // e d f
    EXPECT_EQ(list.ToArray(), (std::vector<std::string>{"e", "d", "f"}));
    list.Clear();
    const std::vector<std::pair<std::string, N>> expected = {
        {"a", N::cnAdded},   {"b", N::cnAdded},   {"c", N::cnAdded},   {"a", N::cnRemoved},
        {"d", N::cnAdded},   {"c", N::cnExtracted}, {"b", N::cnRemoved}, {"e", N::cnAdded},
        {"f", N::cnAdded},   {"e", N::cnRemoved}, {"d", N::cnRemoved}, {"f", N::cnRemoved}};
    EXPECT_EQ(list.log, expected);
    EXPECT_EQ(list.Count(), 0);
}

TEST(GenericList, IndicesOutsideTheItemsRaise) {
    RecordingList list;
    list.AddRange({"a", "b"});
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"GetItem(-1)", [&] { list.GetItem(-1); }},
        {"GetItem(Count)", [&] { list.GetItem(2); }},
        {"SetItem(Count)", [&] { list.SetItem(2, "x"); }},
        {"Insert(Count + 1)", [&] { list.Insert(3, "x"); }},
        {"Delete(Count)", [&] { list.Delete(2); }},
        {"DeleteRange past the end", [&] { list.DeleteRange(1, 2); }},
        {"DeleteRange negative count", [&] { list.DeleteRange(0, -1); }},
        {"Exchange", [&] { list.Exchange(0, 2); }},
        {"Move", [&] { list.Move(2, 0); }},
    };
    for (const auto& [what, call] : cases) EXPECT_THROW(call(), EArgumentOutOfRangeException) << what;
    EXPECT_EQ(list.ToArray(), (std::vector<std::string>{"a", "b"}));
    list.Insert(2, "c");  // appending at Count is allowed
    EXPECT_EQ(list.Last(), "c");
    RecordingList empty;
    EXPECT_THROW(empty.First(), EArgumentOutOfRangeException);
    auto e = empty.GetEnumerator();
    EXPECT_FALSE(e->MoveNext());
    EXPECT_THROW(e->GetCurrent(), EArgumentOutOfRangeException);
}

TEST(GenericList, BinarySearchFindsTheFirstEqualItemOrTheInsertionPoint) {
    vexa::Tvx_List<std::string> list;
    list.AddRange({"m", "c", "x", "c", "a"});
    list.Sort();
    EXPECT_EQ(list.ToArray(), (std::vector<std::string>{"a", "c", "c", "m", "x"}));
    struct Case {
        std::string item;
        bool found;
        int index;
    };
    for (const auto& c : std::vector<Case>{{"c", true, 1}, {"a", true, 0}, {"x", true, 4}, {"b", false, 1},
                                           {"0", false, 0}, {"z", false, 5}}) {
        int index = -1;
        EXPECT_EQ(list.BinarySearch(c.item, index), c.found) << c.item;
        EXPECT_EQ(index, c.index) << c.item;
    }
    const vexa::Tvx_Comparer<std::string> descending = [](const std::string& a, const std::string& b) {
        return b.compare(a);
    };
    list.Sort(descending);
    EXPECT_EQ(list.ToArray(), (std::vector<std::string>{"x", "m", "c", "c", "a"}));
    int index = -1;
    EXPECT_TRUE(list.BinarySearch("c", index, descending));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(list.LastIndexOf("c"), 3);
    list.Reverse();
    EXPECT_EQ(list.IndexOf("m"), 3);
}

}  // namespace
