/*
 * Pins down how a connection item is turned into XML and back. fixture() builds an item with known
 * values and kFixtureXml holds the exact document it must produce. The write tests compare bytes,
 * text form and hash against that document, while the read tests feed it back, whole or altered in
 * one spot by replaced(), and look at the item's values, changed bits and list notifications.
 * Failed reads are compared through Snapshot, taken before the read and again after it. Fixture,
 * document and hash describe the same data, so a change to one needs a change to all three.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/core/Guid.h"
#include "framework/streams/FileStream.h"
#include "framework/streams/Stream.h"
#include "mailservice/core/Exceptions.h"
#include "mailservice/settings/ConnectionXML.h"
#include "mailservice/settings/ConnectionXmlReadHelper.h"
#include "mailservice/settings/ConnectionsList.h"
#include "mailservice/settings/RestingTimeClock.h"
#include "platform/text/CodePage.h"
#include "tests/support/TempDir.h"

using namespace vexa;

namespace {

// Upper case with braces is the form the writer puts into the guid and connection_key elements, so
// this constant can be compared with a key as plain text.
constexpr const char* kKey = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";

// Every value set, names and paths with characters XML must escape and non-ASCII text.
IConnectionItemPtr fixture() {
    IConnectionItemPtr c = TConnectionsList::NewItem();
    c->SetGUID(StringToGuid(kKey));
    c->SetConnectionName("Mandant M\xC3\xBCller & Co <Test>");
    c->SetDatabaseFileName("/data/vexa/m\xC3\xBCller.fdb");
    c->SetServerName("db.example.lan/3051");
    c->SetAccessTokenA("tokenA==");
    c->SetAccessTokenB("tokenB==");
    c->SetAccessTokenC("tokenC==");
    // Below the 32-bit minimum of -2147483648, so a reader or writer that narrows this value to 32
    // bits fails the tests.
    c->SetLastItemSent(-9000000000LL);
    c->SetLockCount(2);
    c->SetSendReconnectTimeoutSec(30);
    c->SetReceiveReconnectTimeoutSec(45);
    c->SetSendIntervalMinutes(7);
    c->SetReceiveIntervalMinutes(9);
    c->SetBrokerServerName("broker.lan");
    c->SetBrokerServerPort(3057);
    IRestingTime_ItemPtr p = c->GetRestingPeriods().AddItem();
    p->SetDays(31);
    // Times are fractions of a day: 22:00 is 22/24, written as 0,916666666666667, and 6:00 is
    // 6/24, written as 0,25. The end lies below the start, and the pair must survive in that
    // order.
    p->SetStartTime(EncodeTimeOfDay(22, 0));
    p->SetEndTime(EncodeTimeOfDay(6, 0));
    // Only the days are set, so this period shows that untouched times are written as 0 and not
    // left out.
    c->GetRestingPeriods().AddItem()->SetDays(96);
    p = c->GetRestingPeriods().AddItem();
    p->SetDays(1);
    // Values this small make the writer switch to exponent form: 0.000001 becomes 1E-6 and 0.00001
    // becomes 1E-5.
    p->SetStartTime(0.000001);
    p->SetEndTime(0.00001);
    return c;
}

// Two-space indentation, the final line break and the decimal comma are all part of the expected
// bytes. The key element repeats the GUID, and the three periods stand in the order in which
// fixture() adds them.
const std::string kFixtureXml =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<vmss:connection version=\"1.0\" xmlns:vmss=\"urn:vexa:native:vms_struct\" "
    "xmlns:vmso=\"urn:vexa:native:vms_objects\" xmlns:vmsd=\"urn:vexa:native:vms_data\">\n"
    "  <vmso:connection_data signature=\"{ED433EF2-1AEC-4D9F-B160-2D5F994BAC49}\">\n"
    "    <vmsd:guid>{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}</vmsd:guid>\n"
    "    <vmsd:connection_name>Mandant M\xC3\xBCller &amp; Co &lt;Test&gt;</vmsd:connection_name>\n"
    "    <vmsd:connection_key>{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}</vmsd:connection_key>\n"
    "    <vmsd:last_item_sent>-9000000000</vmsd:last_item_sent>\n"
    "    <vmsd:lock_count>2</vmsd:lock_count>\n"
    "    <vmsd:send_reconnect_timeout_sec>30</vmsd:send_reconnect_timeout_sec>\n"
    "    <vmsd:receive_reconnect_timeout_sec>45</vmsd:receive_reconnect_timeout_sec>\n"
    "    <vmsd:send_interval_minutes>7</vmsd:send_interval_minutes>\n"
    "    <vmsd:receive_interval_minutes>9</vmsd:receive_interval_minutes>\n"
    "    <vmso:database>\n"
    "      <vmsd:database_file>/data/vexa/m\xC3\xBCller.fdb</vmsd:database_file>\n"
    "      <vmsd:server_name>db.example.lan/3051</vmsd:server_name>\n"
    "      <vmsd:access_token1>tokenA==</vmsd:access_token1>\n"
    "      <vmsd:access_token2>tokenB==</vmsd:access_token2>\n"
    "      <vmsd:access_token3>tokenC==</vmsd:access_token3>\n"
    "    </vmso:database>\n"
    "    <vmso:email_broker>\n"
    "      <vmsd:server_name>broker.lan</vmsd:server_name>\n"
    "      <vmsd:server_port>3057</vmsd:server_port>\n"
    "    </vmso:email_broker>\n"
    "    <vmss:rest_periods>\n"
    "      <vmso:rest_period>\n"
    "        <vmsd:start_time>0,916666666666667</vmsd:start_time>\n"
    "        <vmsd:end_time>0,25</vmsd:end_time>\n"
    "        <vmsd:days>31</vmsd:days>\n"
    "      </vmso:rest_period>\n"
    "      <vmso:rest_period>\n"
    "        <vmsd:start_time>0</vmsd:start_time>\n"
    "        <vmsd:end_time>0</vmsd:end_time>\n"
    "        <vmsd:days>96</vmsd:days>\n"
    "      </vmso:rest_period>\n"
    "      <vmso:rest_period>\n"
    "        <vmsd:start_time>1E-6</vmsd:start_time>\n"
    "        <vmsd:end_time>1E-5</vmsd:end_time>\n"
    "        <vmsd:days>1</vmsd:days>\n"
    "      </vmso:rest_period>\n"
    "    </vmss:rest_periods>\n"
    "  </vmso:connection_data>\n"
    "</vmss:connection>\n";

// SHA-256 of kFixtureXml, computed outside this code base.
constexpr const char* kFixtureHash = "9363B578EACBA1F4B37E561CD85C825C2F05581EEA45632D497C2D4B3729F549";

// Gives the UTF-8 bytes as SaveToStream writes them. GetXML returns a different string for
// non-ASCII text, because there the bytes have passed through the ANSI code page.
std::string bytesOf(const IConnectionItem& c) {
    TMemoryStream stream;
    c.SaveToStream(stream);
    return stream.Bytes();
}

// Changes the first occurrence only, so renaming an element takes two calls, one for the start tag
// and one for the end tag. Text that is not found is reported as a failure and returned unaltered,
// which keeps a case from passing on an unmodified document.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// What a reader could have changed in an item.
struct Snapshot {
    // The hash covers the values that are written to the document. The changed bits are not part
    // of the document, so they are recorded beside it.
    std::string hash;
    TConnectionItemChangedProperties changes;
    explicit Snapshot(const IConnectionItem& c) : hash(c.GetXMLHash()), changes(c.GetChangedProperties()) {}
    bool operator==(const Snapshot&) const = default;
};

}  // namespace

TEST(ConnectionXml, WritesTheDocumentByteForByte) {
    IConnectionItemPtr c = fixture();
    // The full text is compared before the hash, so a mismatch shows where the documents differ
    // and not just that two digests do.
    EXPECT_EQ(bytesOf(*c), kFixtureXml);
    EXPECT_EQ(c->GetXMLHash(), kFixtureHash);
    // The text form is the bytes through the ANSI code page, one character per byte.
    EXPECT_EQ(c->GetXML(), platform::ansiToUtf8(kFixtureXml));

    // Defaults: empty values as empty elements, no rest periods element.
    IConnectionItemPtr d = TConnectionsList::NewItem();
    // The key appears three times in the expected text, the third time as the name, because an
    // item without a name shows its key there.
    d->SetGUID(StringToGuid(kKey));
    // Fixes the text of the third token element. Tokens A and B stay at their defaults and have to
    // come out as empty elements.
    d->SetAccessTokenC("dTap");
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<vmss:connection version=\"1.0\" xmlns:vmss=\"urn:vexa:native:vms_struct\" "
        "xmlns:vmso=\"urn:vexa:native:vms_objects\" xmlns:vmsd=\"urn:vexa:native:vms_data\">\n"
        "  <vmso:connection_data signature=\"{ED433EF2-1AEC-4D9F-B160-2D5F994BAC49}\">\n"
        "    <vmsd:guid>{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}</vmsd:guid>\n"
        "    <vmsd:connection_name>{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}</vmsd:connection_name>\n"
        "    <vmsd:connection_key>{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}</vmsd:connection_key>\n"
        "    <vmsd:last_item_sent>0</vmsd:last_item_sent>\n"
        "    <vmsd:lock_count>0</vmsd:lock_count>\n"
        "    <vmsd:send_reconnect_timeout_sec>0</vmsd:send_reconnect_timeout_sec>\n"
        "    <vmsd:receive_reconnect_timeout_sec>0</vmsd:receive_reconnect_timeout_sec>\n"
        "    <vmsd:send_interval_minutes>5</vmsd:send_interval_minutes>\n"
        "    <vmsd:receive_interval_minutes>5</vmsd:receive_interval_minutes>\n"
        "    <vmso:database>\n"
        "      <vmsd:database_file />\n"
        "      <vmsd:server_name>127.0.0.1</vmsd:server_name>\n"
        "      <vmsd:access_token1 />\n"
        "      <vmsd:access_token2 />\n"
        "      <vmsd:access_token3>dTap</vmsd:access_token3>\n"
        "    </vmso:database>\n"
        "    <vmso:email_broker>\n"
        "      <vmsd:server_name />\n"
        "      <vmsd:server_port>0</vmsd:server_port>\n"
        "    </vmso:email_broker>\n"
        "  </vmso:connection_data>\n"
        "</vmss:connection>\n";
    EXPECT_EQ(bytesOf(*d), expected);
}

TEST(ConnectionXml, ReadsBackEveryValue) {
    IConnectionItemPtr source = fixture();
    TConnectionsList list;
    int notified = 0;
    list.OnChanged = [&](TConnectionsList&) { ++notified; };
    IConnectionItemPtr copy = list.AddItem();
    // Bits and counter are cleared after the item has joined the list, so whatever is seen below
    // comes from SetXML alone.
    copy->SetChangedProperties(0);
    notified = 0;

    // GetXML and SetXML use the same text form, so the code page conversion is run in both
    // directions and the umlauts below show that it loses nothing.
    copy->SetXML(source->GetXML());
    EXPECT_EQ(copy->GetGUID(), source->GetGUID());
    EXPECT_EQ(copy->GetConnectionName(), "Mandant M\xC3\xBCller & Co <Test>");
    EXPECT_EQ(copy->GetDatabaseFileName(), "/data/vexa/m\xC3\xBCller.fdb");
    EXPECT_EQ(copy->GetServerName(), "db.example.lan/3051");
    EXPECT_EQ(copy->GetAccessTokenA(), "tokenA==");
    EXPECT_EQ(copy->GetAccessTokenB(), "tokenB==");
    EXPECT_EQ(copy->GetAccessTokenC(), "tokenC==");
    EXPECT_EQ(copy->GetLastItemSent(), -9000000000LL);
    EXPECT_EQ(copy->GetLockCount(), 2);
    EXPECT_EQ(copy->GetSendReconnectTimeoutSec(), 30);
    EXPECT_EQ(copy->GetReceiveReconnectTimeoutSec(), 45);
    EXPECT_EQ(copy->GetSendIntervalMinutes(), 7);
    EXPECT_EQ(copy->GetReceiveIntervalMinutes(), 9);
    EXPECT_EQ(copy->GetBrokerServerName(), "broker.lan");
    EXPECT_EQ(copy->GetBrokerServerPort(), 3057);
    // The document has no element for this flag; it has to be true once the broker's name and port
    // have been read.
    EXPECT_TRUE(copy->GetBrokerEnabled());
    const TRestingTime_List& periods = copy->GetRestingPeriods();
    // Stops the test here on a wrong count, since the lines below index the periods up to 2.
    ASSERT_EQ(periods.Count(), 3);
    EXPECT_EQ(periods[0]->GetDays(), 31);
    // 22/24 has no finite decimal form. The 15 written digits differ from it by about 3.3e-16,
    // hence the tolerance. The other times checked here come back exactly.
    EXPECT_NEAR(periods[0]->GetStartTime(), EncodeTimeOfDay(22, 0), 1e-14);
    EXPECT_EQ(periods[0]->GetEndTime(), 0.25);
    EXPECT_EQ(periods[1]->GetDays(), 96);
    EXPECT_EQ(periods[2]->GetStartTime(), 0.000001);
    EXPECT_EQ(periods[2]->GetEndTime(), 0.00001);
    // Same document again, so the same hash.
    EXPECT_EQ(copy->GetXMLHash(), kFixtureHash);
    // The values went through the setters: bits set, the list told.
    EXPECT_EQ(copy->GetChangedProperties(), 0x1FFFFu);  // the GUID marks the state bit too
    // One notification is enough; how many a single read sends is left open.
    EXPECT_GT(notified, 0);

    // An unnamed item's XML carries the key as name; the reader keeps it as a name.
    IConnectionItemPtr unnamed = TConnectionsList::NewItem();
    IConnectionItemPtr named = NewConnectionItem(unnamed->GetXML());
    EXPECT_EQ(named->GetConnectionName(), unnamed->GetConnectionKey());
    EXPECT_TRUE(HasChangedBit(named->GetChangedProperties(), ciConnectionName));
    // The name must still be the old key after the GUID has changed. Had the reader left the item
    // unnamed, its name would now follow the new key.
    named->SetGUID(NewGuid());
    EXPECT_EQ(named->GetConnectionName(), unnamed->GetConnectionKey());
}

TEST(ConnectionXml, HashFollowsEveryWrittenValue) {
    IConnectionItemPtr a = fixture();
    IConnectionItemPtr b = fixture();
    // Two items built separately give the same hash, so it depends on the values and not on the
    // object.
    EXPECT_EQ(a->GetXMLHash(), b->GetXMLHash());
    b->SetGUID(NewGuid());
    EXPECT_NE(a->GetXMLHash(), b->GetXMLHash());
    // Starts from a fresh fixture so that the next comparison differs by one value only.
    b = fixture();
    // Changes a value inside the last period, which shows that the hash reaches down into the
    // nested list.
    b->GetRestingPeriods()[2]->SetDays(2);
    EXPECT_NE(a->GetXMLHash(), b->GetXMLHash());
    // State is not written, so it does not change the document.
    b = fixture();
    b->SetState(ConnectionStateSendWorker);
    EXPECT_EQ(a->GetXMLHash(), b->GetXMLHash());
}

TEST(ConnectionXml, NumberFormatsAndPartialDocuments) {
    // Times are read with either decimal separator.
    for (const char* text : {"0,75", "0.75", "7,5E-1"}) {
        IConnectionItemPtr c = TConnectionsList::NewItem();
        // The fragment with 0,25 occurs once in the document, in the first period, so that is the
        // period checked below.
        c->SetXML(platform::ansiToUtf8(
            replaced(kFixtureXml, "<vmsd:end_time>0,25<", std::string("<vmsd:end_time>") + text + "<")));
        // 0.75 is exact in binary, so all three spellings can be compared without a tolerance;
        // 7,5E-1 combines the comma with an exponent.
        EXPECT_EQ(c->GetRestingPeriods()[0]->GetEndTime(), 0.75) << text;
    }

    // Used at the end of this test, where its three periods are first kept and then cleared.
    IConnectionItemPtr c = fixture();
    // Root with prefix vmss and another local name is read like the writer's.
    IConnectionItemPtr other = NewConnectionItem(
        platform::ansiToUtf8(replaced(replaced(kFixtureXml, "<vmss:connection ", "<vmss:verbindung "),
                                      "</vmss:connection>", "</vmss:verbindung>")));
    EXPECT_EQ(other->GetConnectionKey(), kKey);

    // A value under another prefix is silently not read; an empty element keeps the value.
    IConnectionItemPtr target = fixture();
    // Both values differ from the document's 2 and müller.fdb, so finding them again afterwards
    // proves that the read did not touch them.
    target->SetLockCount(5);
    target->SetDatabaseFileName("/other.fdb");
    // The prefix x is declared nowhere in the document, yet the read has to go through and merely
    // pass over that element.
    target->SetXML(platform::ansiToUtf8(replaced(
        replaced(kFixtureXml, "<vmsd:lock_count>2</vmsd:lock_count>", "<x:lock_count>77</x:lock_count>"),
        "<vmsd:database_file>/data/vexa/m\xC3\xBCller.fdb</vmsd:database_file>", "<vmsd:database_file />")));
    EXPECT_EQ(target->GetLockCount(), 5);
    EXPECT_EQ(target->GetDatabaseFileName(), "/other.fdb");

    // Without the rest periods element the item keeps its periods; an empty one clears them.
    const std::size_t from = kFixtureXml.find("    <vmss:rest_periods>");
    const std::size_t to = kFixtureXml.find("  </vmso:connection_data>");
    // The cut runs from the indentation of the periods' start tag to the indentation of the
    // closing connection_data tag. Whole lines disappear and the document stays well-formed.
    const std::string withoutPeriods = kFixtureXml.substr(0, from) + kFixtureXml.substr(to);
    c->SetXML(platform::ansiToUtf8(withoutPeriods));
    EXPECT_EQ(c->GetRestingPeriods().Count(), 3);
    // The item still holds three periods from the read before, so a count of 0 can only come from
    // the empty element.
    c->SetXML(platform::ansiToUtf8(kFixtureXml.substr(0, from) + "    <vmss:rest_periods/>\n" +
                                   kFixtureXml.substr(to)));
    EXPECT_EQ(c->GetRestingPeriods().Count(), 0);
}

TEST(ConnectionXml, EmptyTextElementsSetTheEmptyTextOnlyWhenAskedTo) {
    // A connection whose texts are all empty, as the writer puts it: empty elements.
    IConnectionItemPtr blank = TConnectionsList::NewItem();
    blank->SetGUID(StringToGuid(kKey));
    blank->SetServerName("");
    blank->SetAccessTokenA("");
    blank->SetAccessTokenB("");
    blank->SetAccessTokenC("");
    std::string xml = blank->GetXML();
    // The writer puts the key in place of a missing name. The empty name element therefore has to
    // be made by hand.
    xml = replaced(xml, std::string("<vmsd:connection_name>") + kKey + "</vmsd:connection_name>",
                   "<vmsd:connection_name />");
    struct Field {
        const char* name;
        // A pointer to the getter lets one loop check the text fields on several items.
        std::string (IConnectionItem::*get)() const;
    };
    // The names only label failure messages. The last one carries its parent because server_name
    // occurs under both database and email_broker.
    const Field fields[] = {
        {"connection_name", &IConnectionItem::GetConnectionName},
        {"database_file", &IConnectionItem::GetDatabaseFileName},
        {"server_name", &IConnectionItem::GetServerName},
        {"access_token1", &IConnectionItem::GetAccessTokenA},
        {"access_token2", &IConnectionItem::GetAccessTokenB},
        {"access_token3", &IConnectionItem::GetAccessTokenC},
        {"email_broker/server_name", &IConnectionItem::GetBrokerServerName},
    };
    const IConnectionItemPtr source = fixture();
    IConnectionItemPtr kept = fixture();
    // Without a second argument the reader leaves a text alone when its element is empty, so this
    // item keeps the fixture's texts.
    TConnectionXMLReader(*kept).SetXML(xml);
    IConnectionItemPtr emptied = fixture();
    TConnectionXMLReader(*emptied, TEmptyElements::SetEmpty).SetXML(xml);
    for (const Field& f : fields) {
        EXPECT_EQ(((*kept).*f.get)(), ((*source).*f.get)()) << f.name;
        // An unnamed connection shows its key as name.
        EXPECT_EQ(((*emptied).*f.get)(), f.get == &IConnectionItem::GetConnectionName ? kKey : "") << f.name;
    }
    // Both readings from one read: each item as a reader of its own would have it.
    IConnectionItemPtr keptOnce = fixture();
    IConnectionItemPtr emptiedOnce = fixture();
    TConnectionXMLReader once(*keptOnce);
    // The second item has to be registered before SetXML, since that call fills both items from
    // the one document.
    once.AlsoReadWithEmptyValues(*emptiedOnce);
    once.SetXML(xml);
    // Comparing the XML covers every written value at once, so neither item may pick up the
    // other's treatment of empty elements.
    EXPECT_EQ(keptOnce->GetXML(), kept->GetXML());
    EXPECT_EQ(emptiedOnce->GetXML(), emptied->GetXML());
    // Into a new item: the defaults stand (server "127.0.0.1"), unless empty is asked for,
    // and then what was written reads back the same.
    IConnectionItemPtr fresh = TConnectionsList::NewItem();
    fresh->SetXML(xml);
    EXPECT_EQ(fresh->GetServerName(), "127.0.0.1");
    fresh = TConnectionsList::NewItem();
    TConnectionXMLReader(*fresh, TEmptyElements::SetEmpty).SetXML(xml);
    EXPECT_EQ(fresh->GetXML(), blank->GetXML());

    // Numbers have no empty value: an empty element keeps it; a missing element keeps
    // every value either way.
    IConnectionItemPtr numbers = fixture();
    // Both exceptions are tried in one document: the lock count is empty and the database's server
    // name is gone altogether. The mode that sets empty texts must not turn either into 0 or "".
    TConnectionXMLReader(*numbers, TEmptyElements::SetEmpty)
        .SetXML(platform::ansiToUtf8(
            replaced(replaced(kFixtureXml, "<vmsd:lock_count>2</vmsd:lock_count>", "<vmsd:lock_count />"),
                     "<vmsd:server_name>db.example.lan/3051</vmsd:server_name>", "")));
    EXPECT_EQ(numbers->GetLockCount(), 2);
    EXPECT_EQ(numbers->GetServerName(), "db.example.lan/3051");
}

TEST(ConnectionXml, BadDocumentsRaiseAndChangeNothing) {
    // Adds 17 MiB to the name. The document stays well-formed, so only its size can be the reason
    // for refusing it.
    const std::string big = replaced(kFixtureXml, "<vmsd:connection_name>Mandant",
                                     "<vmsd:connection_name>" + std::string(17 * 1024 * 1024, 'x'));
    struct Case {
        const char* what;
        std::string xml;
        const char* messagePart;  // expected within the message
        // Names the exception expected: Parse for EReadXmlError, Service for
        // EVexaMailServiceServiceException, Convert for EConvertError.
        enum { Parse, Service, Convert } kind;
    };
    // The numbers sit just where a range check matters: 3000000000 would fit an unsigned 32-bit
    // value but exceeds 2147483647, and 9223372036854775808 is one more than the largest signed
    // 64-bit value. "2x" and "6 Uhr" begin with a digit, so a parser that stops at the first bad
    // character would wrongly accept them. Conversion errors must name the element concerned.
    const std::vector<Case> cases = {
        {"not well-formed", kFixtureXml.substr(0, 300), "XML parse error", Case::Parse},
        {"empty text", "", "XML parse error", Case::Parse},
        {"no signature", replaced(kFixtureXml, " signature=\"{ED433EF2-1AEC-4D9F-B160-2D5F994BAC49}\"", ""),
         "Invalid xml data", Case::Service},
        {"signature in lower case",
         replaced(kFixtureXml, "{ED433EF2-1AEC-4D9F-B160-2D5F994BAC49}",
                  "{ed433ef2-1aec-4d9f-b160-2d5f994bac49}"),
         "Invalid xml data", Case::Service},
        {"root without prefix",
         replaced(replaced(kFixtureXml, "<vmss:connection ", "<connection "), "</vmss:connection>",
                  "</connection>"),
         "Invalid xml data", Case::Service},
        {"connection data under another prefix",
         replaced(replaced(kFixtureXml, "<vmso:connection_data ", "<vmsx:connection_data "),
                  "</vmso:connection_data>", "</vmsx:connection_data>"),
         "Invalid xml data", Case::Service},
        {"guid that is no GUID", replaced(kFixtureXml, "<vmsd:guid>{0A1B", "<vmsd:guid>{XA1B"), "vmsd:guid",
         Case::Convert},
        {"integer with trailing text", replaced(kFixtureXml, "<vmsd:lock_count>2<", "<vmsd:lock_count>2x<"),
         "vmsd:lock_count", Case::Convert},
        {"integer beyond 32 bits",
         replaced(kFixtureXml, "<vmsd:server_port>3057<", "<vmsd:server_port>3000000000<"),
         "vmsd:server_port", Case::Convert},
        {"64-bit overflow",
         replaced(kFixtureXml, "<vmsd:last_item_sent>-9000000000<",
                  "<vmsd:last_item_sent>9223372036854775808<"),
         "vmsd:last_item_sent", Case::Convert},
        {"time that is no number", replaced(kFixtureXml, "<vmsd:end_time>0,25<", "<vmsd:end_time>6 Uhr<"),
         "vmsd:end_time", Case::Convert},
        {"document too large", big, "Invalid xml data", Case::Service},
    };
    for (const Case& c : cases) {
        // A connection in a list that differs from the document in everything.
        TConnectionsList list;
        IConnectionItemPtr item = list.AddItem();
        // Gives the item a period of its own, so a failed read that clears or replaces the list
        // changes the hash.
        item->GetRestingPeriods().AddItem()->SetDays(3);
        // With all bits cleared, a setter that marks its property during the failed read shows up
        // in the snapshot.
        item->SetChangedProperties(0);
        int notified = 0;
        // Attached after the setup, so the counter sees only what the read causes.
        list.OnChanged = [&](TConnectionsList&) { ++notified; };
        const Snapshot before(*item);
        try {
            TMemoryStream stream(c.xml);
            item->LoadFromStream(stream);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const EReadXmlError& e) {
            EXPECT_EQ(c.kind, Case::Parse) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        } catch (const EVexaMailServiceServiceException& e) {
            EXPECT_EQ(c.kind, Case::Service) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        } catch (const EConvertError& e) {
            EXPECT_EQ(c.kind, Case::Convert) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        }
        // The bad end_time comes after most other values in the document. A reader that stored
        // values one by one while converting would fail this check.
        EXPECT_EQ(Snapshot(*item), before) << c.what;
        EXPECT_EQ(notified, 0) << c.what;
    }

    // A list that is handed bad XML stays as it was.
    TConnectionsList list;
    EXPECT_THROW(list.AddItem("<x/>"), EVexaMailServiceServiceException);
    EXPECT_EQ(list.Count(), 0);
    // Well-formed and with an accepted root prefix, but without connection data, so it is a
    // service error and not a parse error.
    EXPECT_THROW(NewConnectionItem("<vmss:connection/>"), EVexaMailServiceServiceException);
}

TEST(ConnectionXml, BytesThatAreNoUtf8AreRefusedNamingTheirOffset) {
    // The fixture's name holds "\xC3\xBC" (ü): the bad bytes replace it.
    const std::size_t at = kFixtureXml.find("M\xC3\xBCller") + 1;
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t offset;
    };
    // The expected offset is that of the first byte of the bad sequence. C0 AF spells the slash 2F
    // in two bytes, ED A0 80 would be U+D800 and F4 90 80 80 would be U+110000. E2 82 lacks its
    // third byte and meets the letter l, yet the offset still points to E2 and not to the l.
    const std::vector<Case> cases = {
        {"Windows-1252 byte", "\xFC", at},       {"overlong slash", "\xC0\xAF", at},
        {"surrogate", "\xED\xA0\x80", at},       {"beyond U+10FFFF", "\xF4\x90\x80\x80", at},
        {"stray continuation byte", "\xBC", at}, {"sequence cut short", "\xE2\x82", at},
    };
    for (const Case& c : cases) {
        TConnectionsList list;
        IConnectionItemPtr item = list.AddItem();
        const Snapshot before(*item);
        const std::string xml = replaced(kFixtureXml, "M\xC3\xBCller", "M" + c.bytes + "ller");
        try {
            // LoadFromBytes takes the raw bytes. SetXML would not do here, as it expects text that
            // has already gone through the code page.
            TConnectionXMLReader(*item).LoadFromBytes(xml);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const EReadXmlError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "XML parse error: invalid UTF-8 byte sequence at offset " + std::to_string(c.offset))
                << c.what;
        }
        EXPECT_EQ(Snapshot(*item), before) << c.what;
    }
    // A character reference is the character; the name comes back as UTF-8. A document
    // that declares Latin-1 is read as Latin-1.
    const struct {
        const char* what;
        std::string xml;
    } good[] = {
        {"character reference", replaced(kFixtureXml, "M\xC3\xBCller", "M&#252;ller")},
        {"declared Latin-1", replaced(replaced(kFixtureXml, "M\xC3\xBCller", "M\xFCller"),
                                      "encoding=\"utf-8\"", "encoding=\"ISO-8859-1\"")},
    };
    for (const auto& g : good) {
        IConnectionItemPtr item = TConnectionsList::NewItem();
        // Both forms stand for character 252. The byte FC is refused above in a document declared
        // as utf-8 and is correct here because the declaration says ISO-8859-1.
        TConnectionXMLReader(*item).LoadFromBytes(g.xml);
        EXPECT_EQ(item->GetConnectionName(), "Mandant M\xC3\xBCller & Co <Test>") << g.what;
    }
}

TEST(ConnectionXml, StreamsAndExportFile) {
    IConnectionItemPtr c = fixture();

    // Written at the stream's position; read from the whole stream, position kept.
    TMemoryStream stream;
    // Moves the position to 3, so the document has to be appended and must not overwrite the start
    // of the stream.
    stream.WriteBytes("abc");
    c->SaveToStream(stream);
    EXPECT_EQ(stream.Bytes(), "abc" + kFixtureXml);
    TMemoryStream clean(kFixtureXml);
    // A position in the middle tells two things apart: reading must begin at 0 all the same, and
    // 17 must be restored afterwards.
    clean.SetPosition(17);
    IConnectionItemPtr fromStream = TConnectionsList::NewItem();
    fromStream->LoadFromStream(clean);
    EXPECT_EQ(clean.Position(), 17);
    EXPECT_EQ(fromStream->GetXMLHash(), kFixtureHash);
    // A stream whose read fails leaves its position where it was.
    class TShortStream : public TMemoryStream {
      public:
        using TMemoryStream::TMemoryStream;
        // Delivers at most half of what is asked for, so a caller that needs the whole stream
        // comes up short and has to raise EReadError.
        std::int64_t Read(void* aBuffer, std::int64_t aCount) override {
            return TMemoryStream::Read(aBuffer, aCount / 2);
        }
    } shortStream(kFixtureXml);
    shortStream.SetPosition(17);
    EXPECT_THROW(fromStream->LoadFromStream(shortStream), EReadError);
    EXPECT_EQ(shortStream.Position(), 17);
    // The lower-level reader has to restore the position on failure too, not just the item's own
    // load method.
    TReadXmlReader reader;
    EXPECT_THROW(reader.LoadFromStream(shortStream), EReadError);
    EXPECT_EQ(shortStream.Position(), 17);

    test::TempDir dir;
    const std::string file = (dir / "connection.vxi").string();
    test::writeFile(file, std::string(5000, 'z'));  // longer than the document: must be cut
    c->SaveToFile(file);
    EXPECT_EQ(test::readFile(file), kFixtureXml);
    IConnectionItemPtr fromFile = TConnectionsList::NewItem();
    fromFile->LoadFromFile(file);
    EXPECT_EQ(fromFile->GetXMLHash(), kFixtureHash);

    // The directory "missing" does not exist and SaveToFile is not expected to create it.
    EXPECT_THROW(c->SaveToFile((dir / "missing" / "x.vxi").string()), EFCreateError);
    EXPECT_THROW(fromFile->LoadFromFile((dir / "nothing.vxi").string()), EFOpenError);
}

TEST(ConnectionXml, ReadHelperPathQueries) {
    TReadXmlReader xml;
    xml.LoadFromXML("<a:root><b k=\"1\">x<!--c-->y</b><b>z</b><c/></a:root>");
    // The root name comes without its prefix, whereas the path queries below have to spell the
    // prefix out.
    EXPECT_EQ(xml.RootNodeName(), "root");
    std::string v = "kept";
    // Three text nodes match: x and y, which the comment separates within the first b, and z in
    // the second.
    EXPECT_TRUE(xml.TryGetElementValue("/a:root/b", v));
    EXPECT_EQ(v, "z");  // the last text node found wins
    EXPECT_TRUE(xml.TryGetElementValue("/a:root/b/@k", v));
    EXPECT_EQ(v, "1");
    // Reset so that the failed query can be seen to leave the variable alone. The element c exists
    // but has no text node, which counts as not found.
    v = "kept";
    EXPECT_FALSE(xml.TryGetElementValue("/a:root/c", v));
    EXPECT_EQ(v, "kept");
    int count = 0;
    xml.EnumChilds("/a:root/b", [&](const pugi::xml_node&) { ++count; });
    EXPECT_EQ(count, 2);
    // A malformed path raises an exception, so it cannot be mistaken for a value that is absent.
    EXPECT_THROW(xml.TryGetElementValue("/a:root/[", v), EReadXmlError);
}
