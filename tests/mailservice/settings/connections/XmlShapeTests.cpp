#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "mailservice/settings/ConnectionXML.h"
#include "mailservice/settings/ConnectionXmlReadHelper.h"
#include "mailservice/settings/ConnectionsList.h"
#include "mailservice/settings/XmlShape.h"
#include "tests/support/WaitUntil.h"

using namespace vexa;

namespace {

// The document in UTF-16 little-endian with a byte-order mark (ASCII input only).
std::string utf16le(const std::string& aAscii) {
    std::string out = "\xFF\xFE";
    for (char c : aAscii) {
        out += c;
        out += '\0';
    }
    return out;
}

bool refused(const std::string& aDoc, TXmlShapeBounds aBounds) {
    try {
        CheckXmlShape(aDoc, aBounds);
    } catch (const EReadXmlError&) {
        return true;
    }
    return false;
}

std::string connectionWithPeriods(std::size_t aCount, const std::string& aPeriod) {
    std::string doc =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<vmss:connection>"
        "<vmso:connection_data signature=\"{ED433EF2-1AEC-4D9F-B160-2D5F994BAC49}\">"
        "<vmsd:guid>{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}</vmsd:guid><vmss:rest_periods>";
    doc.reserve(doc.size() + aCount * aPeriod.size() + 64);
    for (std::size_t i = 0; i < aCount; ++i) doc += aPeriod;
    return doc + "</vmss:rest_periods></vmso:connection_data></vmss:connection>";
}

}  // namespace

TEST(XmlShape, CountsElementsAndDepthAsTheMarkupHasThem) {
    struct Case {
        const char* what;
        std::string doc;
        bool refused;  // with at most 3 elements, 2 deep
    };
    const Case cases[] = {
        {"three elements, two deep", "<a><b/><c>t</c></a>", false},
        {"a fourth element", "<a><b/><c/><d/></a>", true},
        {"three deep", "<a><b><c/></b></a>", true},
        {"self-closed elements do not nest", "<a><b/><c/></a>", false},
        {"markup in comments, CDATA and instructions is no element",
         "<?xml version=\"1.0\"?><!-- <x><x><x> --><a><![CDATA[<y><y><y>]]><?pi <z/><z/>?></a>", false},
        {"'>' and '/>' inside quoted attribute values", "<a t='>' u=\"/>\"><b v='/>'/><c/></a>", false},
        {"an internal subset with quoted '>'", "<!DOCTYPE a [<!ENTITY e \"<b><b>\">]><a><b/></a>", false},
        {"UTF-16 read in its code units", utf16le("<a><b/><c/><d/></a>"), true},
        {"UTF-16 within the bounds", utf16le("<a><b/><c/></a>"), false},
        {"an unclosed tag", "<a><b", true},
        {"an unclosed comment", "<a/><!-- <b/>", true},
        // Elements after a document type that ends where the parser ends it are counted,
        // whatever its brackets or a quote inside a comment of it seem to say.
        {"a document type ended by its '>' alone", "<!DOCTYPE a [ ><r><a/><a/><a/></r>", true},
        {"a quote in a comment of the document type", "<!DOCTYPE a [<!-- ' -->]><r><a/><a/><a/></r><!-- ' -->", true},
    };
    for (const Case& c : cases) EXPECT_EQ(refused(c.doc, {3, 2}), c.refused) << c.what;
}

// Every unit the parser builds a record for, or that starts a text of its own, counts:
// elements, attributes (by their "=" outside quotes), comments, CDATA sections and
// processing instructions.
TEST(XmlShape, CountsTheMarkupUnitsTheParserBuildsOn) {
    struct Case {
        const char* what;
        std::string doc;
        bool refused;  // with at most 4 units
    };
    const Case cases[] = {
        {"an element with three attributes", "<a x='' y=\"\" z = ''/>", false},
        {"a fourth attribute", "<a w='' x='' y='' z=''/>", true},
        {"'=' inside quoted values is no attribute", "<a x='=' y=\"==\">t</a>", false},
        {"attributes of several elements add up", "<a x=''><b y=''/><c z=''/></a>", true},
        {"comments, CDATA and instructions count", "<a><!----><![CDATA[]]><?p?><!----></a>", true},
        {"as many as the bound", "<a><!----><![CDATA[]]><?p?></a>", false},
        {"UTF-16 attributes", utf16le("<a w='' x='' y='' z=''/>"), true},
    };
    for (const Case& c : cases) EXPECT_EQ(refused(c.doc, {100, 10, 4}), c.refused) << c.what;
}

TEST(XmlShape, TheReaderRefusesBeforeBuildingAndOnlyWhenBounded) {
    std::string doc = "<r>";
    for (int i = 0; i < 100; ++i) doc += "<a/>";
    doc += "</r>";
    TReadXmlReader bounded;
    bounded.SetShapeBounds({50, 8});
    EXPECT_THROW(bounded.LoadFromXML(doc), EReadXmlError);
    EXPECT_FALSE(bounded.Document().document_element());
    TReadXmlReader unbounded;
    unbounded.LoadFromXML(doc);
    int count = 0;
    unbounded.EnumChilds("r/a", [&](const pugi::xml_node&) { ++count; });
    EXPECT_EQ(count, 100);
}

// The reader stops at the first period beyond its limit, calling the refusal with the
// count so far; without a limit (or within it) every period reads.
TEST(XmlShape, RestPeriodsStopAtTheLimit) {
    const std::string period =
        "<vmso:rest_period><vmsd:start_time>0,5</vmsd:start_time><vmsd:days>3</vmsd:days></vmso:rest_period>";
    for (const std::size_t count : {256u, 257u}) {
        const IConnectionItemPtr item = TConnectionsList::NewItem();
        TConnectionXMLReader reader(*item);
        std::size_t told = 0;
        reader.LimitRestPeriods(256, [&](std::size_t aCount) {
            told = aCount;
            throw std::runtime_error("too many");
        });
        if (count == 256) {
            reader.LoadFromBytes(connectionWithPeriods(count, period));
            EXPECT_EQ(item->GetRestingPeriods().Count(), 256);
        } else {
            EXPECT_THROW(reader.LoadFromBytes(connectionWithPeriods(count, period)), std::runtime_error);
            EXPECT_EQ(told, 257u);
            EXPECT_EQ(item->GetRestingPeriods().Count(), 0);
        }
    }
}

// The document of the reported fault: 16 MiB of empty periods. Refused by its element
// count before it is parsed, where reading it used to take minutes of one core (the
// bound is far above what the refusal needs and far below what the fault cost).
TEST(XmlShape, SixteenMebibytesOfPeriodsAreRefusedAtOnce) {
    std::string doc = connectionWithPeriods(0, "");
    const std::string period = "<vmso:rest_period/>";
    const std::size_t count = (TCustomConnectionXMLReaderWriter::MaxDocumentSize - doc.size()) / period.size();
    doc = connectionWithPeriods(count, period);
    ASSERT_LE(doc.size(), static_cast<std::size_t>(TCustomConnectionXMLReaderWriter::MaxDocumentSize));
    const IConnectionItemPtr item = TConnectionsList::NewItem();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(TConnectionXMLReader(*item).LoadFromBytes(doc), EReadXmlError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A document of the reported fault: a valid connection whose root start tag carries
// millions of empty attributes fills the 16 MiB. Refused by its markup units before the
// parser builds a record for each (about 40 bytes apiece).
TEST(XmlShape, SixteenMebibytesOfAttributesAreRefusedAtOnce) {
    std::string doc = connectionWithPeriods(0, "");
    const std::string attribute = " a=\"\"";
    const std::size_t at = doc.find("<vmss:connection") + std::string("<vmss:connection").size();
    const std::size_t count = (TCustomConnectionXMLReaderWriter::MaxDocumentSize - doc.size()) / attribute.size();
    std::string attributes;
    attributes.reserve(count * attribute.size());
    for (std::size_t i = 0; i < count; ++i) attributes += attribute;
    doc.insert(at, attributes);
    const IConnectionItemPtr item = TConnectionsList::NewItem();
    try {
        TConnectionXMLReader(*item).LoadFromBytes(doc);
        ADD_FAILURE() << "the document was read";
    } catch (const EReadXmlError& e) {
        EXPECT_NE(std::string(e.what()).find("markup units"), std::string::npos) << e.what();
    }
}

// The writer's largest document within the element bound (an export file of a
// connection with that many rest periods) reads back whole.
TEST(XmlShape, TheWritersLargestDocumentStillReads) {
    const IConnectionItemPtr source = TConnectionsList::NewItem();
    source->SetDatabaseFileName("/data/periods.fdb");
    // 21 elements beside the periods' four each.
    const std::size_t periods = (TCustomConnectionXMLReaderWriter::MaxElements - 21) / 4;
    for (std::size_t i = 0; i < periods; ++i) source->GetRestingPeriods().AddItem()->SetDays(static_cast<std::uint8_t>(i));
    const std::string doc = TConnectionXMLWriter(*source).GetXMLBytes();
    const IConnectionItemPtr read = TConnectionsList::NewItem();
    TConnectionXMLReader(*read).LoadFromBytes(doc);
    EXPECT_EQ(static_cast<std::size_t>(read->GetRestingPeriods().Count()), periods);
    EXPECT_EQ(read->GetXMLHash(), source->GetXMLHash());
}

// Large documents are read one at a time. A reader given a check gives its wait for the
// turn up, before reading anything, once the check raises; a reader without one waits
// for its turn as long as it takes.
TEST(XmlShape, AReaderWaitingForItsTurnAtALargeDocumentGivesUpWhenItsCheckRaises) {
    using namespace std::chrono_literals;
    const std::string period =
        "<vmso:rest_period><vmsd:start_time>0,5</vmsd:start_time><vmsd:days>3</vmsd:days></vmso:rest_period>";
    const std::string large = connectionWithPeriods(2000, period);
    ASSERT_GT(large.size(), TCustomConnectionXMLReaderWriter::LargeDocumentSize);
    // A reader that holds the turn until released: its refusal of the second period waits.
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false;
    bool release = false;
    std::thread holder([&] {
        const IConnectionItemPtr item = TConnectionsList::NewItem();
        TConnectionXMLReader reader(*item);
        reader.LimitRestPeriods(1, [&](std::size_t) {
            std::unique_lock l(lock);
            holding = true;
            changed.notify_all();
            changed.wait_for(l, 60s, [&] { return release; });
            throw std::runtime_error("held");
        });
        EXPECT_THROW(reader.LoadFromBytes(large), std::runtime_error);
    });
    {
        std::unique_lock l(lock);
        ASSERT_TRUE(changed.wait_for(l, 30s, [&] { return holding; }));
    }
    std::atomic<bool> plainRead{false};
    std::thread plain([&] {
        const IConnectionItemPtr item = TConnectionsList::NewItem();
        TConnectionXMLReader(*item).LoadFromBytes(large);
        EXPECT_EQ(item->GetRestingPeriods().Count(), 2000);
        plainRead = true;
    });
    const IConnectionItemPtr item = TConnectionsList::NewItem();
    std::atomic<int> checks{0};
    std::atomic<bool> gone{false};
    std::atomic<bool> gaveUp{false};
    std::thread checked([&] {
        TConnectionXMLReader reader(*item);
        reader.CheckWhileWaitingForTurn([&] {
            ++checks;
            if (gone.load()) throw std::runtime_error("gone");
        });
        EXPECT_THROW(reader.LoadFromBytes(large), std::runtime_error);
        gaveUp = true;
    });
    // It looks at its check again and again while it waits.
    EXPECT_TRUE(test::waitUntil([&] { return checks.load() >= 3; }, 20s)) << checks.load();
    EXPECT_FALSE(gaveUp.load());
    gone = true;
    EXPECT_TRUE(test::waitUntil([&] { return gaveUp.load(); }, 10s)) << "still waiting for the turn";
    EXPECT_FALSE(plainRead.load()) << "the reader without a check did not wait for its turn";
    {
        std::lock_guard l(lock);
        release = true;
    }
    changed.notify_all();
    holder.join();
    plain.join();
    checked.join();
    EXPECT_TRUE(plainRead.load());
    EXPECT_EQ(item->GetRestingPeriods().Count(), 0);
}
