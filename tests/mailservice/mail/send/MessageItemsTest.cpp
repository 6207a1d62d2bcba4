/*
 * Checks the in-memory message lists and single message items. The list tests fill a list, change
 * flags, sizes or properties through the index, and compare what each filtered enumeration yields;
 * raws turns a walk into the raw texts in walk order, so one comparison covers both the choice and
 * the order of items. The item tests write a text to a stream or file, load it into another item
 * and compare the bytes. No server takes part, and files are written in a temporary folder.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "mailservice/mail/MessageFiles.h"
#include "mailservice/mail/MessageItem.h"
#include "mailservice/mail/ReceiveMessageItems.h"
#include "mailservice/mail/SendMessageItems.h"
#include "tests/support/TempDir.h"

namespace vexa::test {
namespace {

// Starts a walk of its own over e on each call, so passing the same enumeration twice shows
// whether it can be walked again from the front.
template <typename E>
std::vector<std::string> raws(const std::shared_ptr<E>& e) {
    std::vector<std::string> out;
    for (const auto& item : Enumerate(e)) out.push_back(item->Raw_Message());
    return out;
}

TEST(SendMessageItems, EnumerationsFilterTheLiveList) {
    Tvx_MailClient_SendMessageItems list;
    list.AddHandledItem("h");
    list.AddUnhandledItem("u1");
    list.AddUnhandledItem("u2");
    // Indexes count from 0 in the order of adding, so this flips u1. The filters must go by the
    // flag as it is now, not by which method added the item.
    list[1]->SetHandled(true);
    EXPECT_EQ(raws(list.HandledMessages()), (std::vector<std::string>{"h", "u1"}));
    EXPECT_EQ(raws(list.UnhandledMessages()), (std::vector<std::string>{"u2"}));

    // After these two lines h has -1 and u1 has 5, while u2 keeps its initial 0; asking for -1 and
    // 0 therefore gives h and u2.
    list[0]->SetSendResult(-1);
    list[1]->SetSendResult(5);
    auto results = list.MessagesWithSendResults({-1, 0});
    EXPECT_EQ(raws(results), (std::vector<std::string>{"h", "u2"}));
    EXPECT_EQ(raws(results), (std::vector<std::string>{"h", "u2"}));  // walkable again
    // The order of the codes passed does not matter.
    EXPECT_EQ(raws(list.MessagesWithSendResults({5, 0, -1})), (std::vector<std::string>{"h", "u1", "u2"}));
    EXPECT_EQ(raws(list.MessagesWithSendResults({5, -1})), (std::vector<std::string>{"h", "u1"}));

    // Items added behind the position during a walk are seen; handled ones are judged
    // by their value at the step.
    auto e = list.UnhandledMessages()->GetEnumerator();
    // A fresh enumerator stands before the first item, so GetCurrent throws until MoveNext has
    // returned true, and again once MoveNext has returned false.
    EXPECT_THROW(e->GetCurrent(), EArgumentOutOfRangeException);
    ASSERT_TRUE(e->MoveNext());
    EXPECT_EQ(e->GetCurrent()->Raw_Message(), "u2");
    list.AddUnhandledItem("late");
    list.AddUnhandledItem("late-handled");
    // Index 4 is "late-handled", since h, u1, u2 and late take 0 to 3. It becomes handled before
    // the walk reaches it, so the walk ends after "late".
    list[4]->SetHandled(true);
    ASSERT_TRUE(e->MoveNext());
    EXPECT_EQ(e->GetCurrent()->Raw_Message(), "late");
    EXPECT_FALSE(e->MoveNext());
    EXPECT_THROW(e->GetCurrent(), EArgumentOutOfRangeException);

    // An item lives on while referenced after its list is cleared.
    auto kept = list[0];
    list.Clear();
    EXPECT_EQ(kept->Raw_Message(), "h");
}

TEST(ReceiveMessageItems, FiltersBySizeReportTypeAndProperty) {
    using RT = Tvx_MailClient_ReceiveMessageItems_ReportType;
    Tvx_MailClient_ReceiveMessageItems list;
    list.AddMailItem("a");
    list.AddReportItem("b");
    list.AddMailItem("c");
    list.AddMailItem("d");
    // The sizes lie just below, on and just above the range asked for: 99 and 101 drop out, and
    // the two items of exactly 100 show that both bounds are included.
    list[0]->SetSize(99);
    list[1]->SetSize(100);
    list[2]->SetSize(100);
    list[3]->SetSize(101);
    list[1]->SetReportType(RT::rtFailureReport);
    list[2]->SetReportType(RT::rtFailureReport);  // no report: skipped by ByReportType
    EXPECT_EQ(raws(list.BySize(100, 100)), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(raws(list.ByReportType(RT::rtFailureReport)), (std::vector<std::string>{"b"}));
    EXPECT_EQ(raws(list.Mails()), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(raws(list.Reports()), (std::vector<std::string>{"b"}));

    // Properties are Name=Value lines. Item b spells the name in lower case and is still found
    // under "Subject"; item d has no subject at all.
    list[0]->Properties() = {"Subject=Re: ABCD"};
    list[1]->Properties() = {"subject=abc"};
    list[2]->Properties() = {"Subject=Äbc größe"};
    list[3]->Properties() = {"From=x"};
    struct Case {
        std::string value;
        TSearchByPropertyValueFlags flags;
        std::vector<std::string> expected;
    };
    // Without flags the text may stand anywhere and case is ignored, so abc is found in "Re: ABCD"
    // too. pfCaseSensitive drops that item, and pfWholePhrase compares the whole value but still
    // ignores case, so ABC equals abc.
    const std::vector<Case> cases = {
        {"abc", 0, {"a", "b"}},
        {"abc", pfCaseSensitive, {"b"}},
        {"ABC", pfWholePhrase, {"b"}},
        {"äBC", 0, {"c"}},  // upper case beyond ASCII
        {"", 0, {}},        // an empty wanted text never occurs ...
        {"", pfWholePhrase, {"d"}},  // ... but equals a missing property
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value + " flags " + std::to_string(c.flags));
        EXPECT_EQ(raws(list.ByPropertyValue("Subject", c.value, c.flags)), c.expected);
    }
}

TEST(MessageItem, SavesAndLoadsInEveryEncoding) {
    // Every byte survives the ANSI round trip unchanged: raw mail stays bytes.
    std::string all;
    for (int i = 1; i < 256; ++i) all.push_back(static_cast<char>(i));
    Tvx_MailClient_BaseMessageItem item(all);
    std::stringstream ansi;
    item.SaveToStream(ansi);
    EXPECT_EQ(ansi.str(), all);

    // The literal is split before the e because a hex escape takes in every hex digit that
    // follows, and \xDFe would be read as one number.
    Tvx_MailClient_BaseMessageItem text("Gr\xFC\xDF" "e \x80");  // "Grüße €" in Windows-1252
    std::stringstream utf8;
    text.SaveToStream(utf8, TTextEncoding::UTF8, true);
    EXPECT_EQ(utf8.str(), "\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC");
    Tvx_MailClient_BaseMessageItem back;
    // No encoding is named here, so the loader has to recognise UTF-8 by the mark and drop it; the
    // 14 bytes in the stream become 7 again.
    back.LoadFromStream(utf8);
    EXPECT_EQ(back.Raw_Message(), text.Raw_Message());

    for (TTextEncoding enc : {TTextEncoding::Unicode, TTextEncoding::BigEndianUnicode}) {
        std::stringstream s;
        text.SaveToStream(s, enc, true);
        Tvx_MailClient_BaseMessageItem b;
        b.LoadFromStream(s);
        EXPECT_EQ(b.Raw_Message(), text.Raw_Message());
    }
    // A given encoding skips its own mark only.
    std::stringstream noBom;
    text.SaveToStream(noBom, TTextEncoding::UTF8, false);
    Tvx_MailClient_BaseMessageItem c;
    c.LoadFromStream(noBom, TTextEncoding::UTF8);
    EXPECT_EQ(c.Raw_Message(), text.Raw_Message());

    TempDir dir("item-files");
    text.SaveToFile(dir / "m.eml");
    Tvx_MailClient_BaseMessageItem d("unchanged");
    // A failed open must leave the old text in place, so a caller can catch the error and still
    // use the item.
    EXPECT_THROW(d.LoadFromFile(dir / "missing.eml"), EFOpenError);
    EXPECT_EQ(d.Raw_Message(), "unchanged");
    d.LoadFromFile(dir / "m.eml");
    EXPECT_EQ(d.Raw_Message(), text.Raw_Message());
    EXPECT_THROW(text.SaveToFile(dir / "no-such-folder" / "m.eml"), EFCreateError);
}

TEST(MessageItem, OwnsItsDataObject) {
    // The destructor raises the counter, so exactly 1 means the object was freed with its item and
    // not twice. The counter is held by reference and has to outlive the item.
    struct Probe : TMessageItemDataObject {
        explicit Probe(int& c) : count(c) {}
        ~Probe() override { ++count; }
        int& count;
    };
    int freed = 0;
    {
        auto item = std::make_shared<Tvx_MailClient_SendMessageItem>("m", false);
        item->SetDataObject(std::make_unique<Probe>(freed));
        EXPECT_NE(dynamic_cast<Probe*>(item->DataObject()), nullptr);
    }
    EXPECT_EQ(freed, 1);
}

}  // namespace
}  // namespace vexa::test
