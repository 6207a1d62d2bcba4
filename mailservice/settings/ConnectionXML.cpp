/*
 * Turns a connection into a small XML document and back. Writing builds a pugixml tree from the
 * item's getters and saves it to a byte string, from which the text, stream and hash forms are
 * made. Reading goes the other way in two phases: DocumentReader checks the document and converts
 * its values into a list of Change entries, then Apply runs these on one or two items, so a bad
 * value raises before any setter is called. Above a certain size a document must first get its
 * turn at a lock shared by the whole process.
 */
#include "mailservice/settings/ConnectionXML.h"

#include <cctype>
#include <cstdint>
#include <functional>
#include <limits>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <pugixml.hpp>
#include <vector>

#include "framework/core/IntText.h"
#include "framework/core/Format.h"
#include "framework/core/Guid.h"
#include "framework/crypto/HashClass.h"
#include "framework/streams/PositionKeeper.h"
#include "framework/streams/Stream.h"
#include "mailservice/core/Exceptions.h"
#include "mailservice/settings/ConnectionXmlReadHelper.h"
#include "platform/text/CodePage.h"

namespace vexa {

namespace {

// ---------------------------------------------------------------- writing

class StringWriter : public pugi::xml_writer {
  public:
    // pugixml hands over its output in pieces, so each piece is appended to what came before.
    void write(const void* data, std::size_t size) override {
        out.append(static_cast<const char*>(data), size);
    }
    std::string out;
};

// An empty value still gets its element, without text. The reader tells "there but empty" from
// "missing", and an update can clear a text only because of that difference.
pugi::xml_node addValue(pugi::xml_node aParent, const char* aName, const std::string& aValue) {
    pugi::xml_node element = aParent.append_child(aName);
    if (!aValue.empty()) element.text().set(aValue.c_str());
    return element;
}

// The hash is taken over these bytes, so the order of the elements, their names and the number
// formats are part of the result: moving a line here gives every connection a different hash.
std::string buildDocument(const IConnectionItem& c) {
    using RW = TCustomConnectionXMLReaderWriter;
    pugi::xml_document doc;
    // The document brings its own declaration because the one pugixml adds by itself would not
    // name the encoding.
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "utf-8";

    pugi::xml_node root = doc.append_child("vmss:connection");
    root.append_attribute("version") = "1.0";
    root.append_attribute("xmlns:vmss") = RW::NamespaceStruct;
    root.append_attribute("xmlns:vmso") = RW::NamespaceObjects;
    root.append_attribute("xmlns:vmsd") = RW::NamespaceData;

    pugi::xml_node data = root.append_child("vmso:connection_data");
    data.append_attribute("signature") = RW::Signature;

    // The same key goes into two elements; the reader takes the GUID from "vmsd:guid" and does not
    // look at "vmsd:connection_key".
    const std::string key = c.GetConnectionKey();
    addValue(data, "vmsd:guid", key);
    addValue(data, "vmsd:connection_name", c.GetConnectionName());
    addValue(data, "vmsd:connection_key", key);
    addValue(data, "vmsd:last_item_sent", std::to_string(c.GetLastItemSent()));
    addValue(data, "vmsd:lock_count", std::to_string(c.GetLockCount()));
    addValue(data, "vmsd:send_reconnect_timeout_sec", std::to_string(c.GetSendReconnectTimeoutSec()));
    addValue(data, "vmsd:receive_reconnect_timeout_sec", std::to_string(c.GetReceiveReconnectTimeoutSec()));
    addValue(data, "vmsd:send_interval_minutes", std::to_string(c.GetSendIntervalMinutes()));
    addValue(data, "vmsd:receive_interval_minutes", std::to_string(c.GetReceiveIntervalMinutes()));

    pugi::xml_node database = data.append_child("vmso:database");
    addValue(database, "vmsd:database_file", c.GetDatabaseFileName());
    addValue(database, "vmsd:server_name", c.GetServerName());
    addValue(database, "vmsd:access_token1", c.GetAccessTokenA());
    addValue(database, "vmsd:access_token2", c.GetAccessTokenB());
    addValue(database, "vmsd:access_token3", c.GetAccessTokenC());

    pugi::xml_node broker = data.append_child("vmso:email_broker");
    addValue(broker, "vmsd:server_name", c.GetBrokerServerName());
    addValue(broker, "vmsd:server_port", std::to_string(c.GetBrokerServerPort()));

    const TRestingTime_List& periods = c.GetRestingPeriods();
    // A connection without periods gets no list element at all, not an empty one.
    if (periods.Count() > 0) {
        pugi::xml_node list = data.append_child("vmss:rest_periods");
        for (const IRestingTime_ItemPtr& period : periods) {
            pugi::xml_node p = list.append_child("vmso:rest_period");
            // Times in the German number format; readers accept "," and ".".
            addValue(p, "vmsd:start_time", FloatToStr(period->GetStartTime()));
            addValue(p, "vmsd:end_time", FloatToStr(period->GetEndTime()));
            addValue(p, "vmsd:days", std::to_string(period->GetDays()));
        }
    }

    StringWriter writer;
    doc.save(writer, "  ", pugi::format_indent, pugi::encoding_utf8);
    return writer.out;
}

// ---------------------------------------------------------------- reading

std::string trimmedLeft(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

// The run time's integer conversion: optional blanks, a sign, decimal digits or a
// hexadecimal number after "$" or "0x"; nothing after the digits; within the range.
std::int64_t toInteger(const std::string& aText, std::int64_t aMin, std::int64_t aMax, const char* aElement) {
    // Declared to return a number so that callers can write "return fail()", though it leaves by
    // the exception. The message quotes the text as it came, with its leading blanks.
    const auto fail = [&]() -> std::int64_t {
        throw EConvertError("'" + aText + "' is not a valid integer value in " + aElement);
    };
    const std::string s = trimmedLeft(aText);
    const IntTextPrefix prefix = ScanIntTextPrefix(s);
    const bool negative = prefix.negative;
    const unsigned base = prefix.base;
    std::size_t i = prefix.digitsAt;
    // Nothing follows the sign or the base prefix: an empty text, "-" or "$" is no number.
    if (i >= s.size()) return fail();
    // Magnitude up to 2^63 (the most negative value); checked against the range below.
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;
    std::uint64_t magnitude = 0;
    for (; i < s.size(); ++i) {
        const int value = IntTextDigit(static_cast<unsigned char>(s[i]), base);
        if (value < 0) return fail();
        const auto digit = static_cast<unsigned>(value);
        // Tests before multiplying, so the magnitude cannot pass 2^63. In decimal, after
        // 922337203685477580 a digit 8 is let through, as (2^63 - 8) / 10 is that same number, and
        // gives exactly 2^63; a digit 9 lowers the bound by one and fails.
        if (magnitude > (limit - digit) / base) return fail();
        magnitude = magnitude * base + digit;
    }
    // 2^63 has no positive counterpart in 64 bits: with a minus sign it is mapped straight to the
    // smallest value, since negating it after a cast would not work, and without one it is
    // refused.
    std::int64_t value;
    if (negative)
        value = magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                                   : -static_cast<std::int64_t>(magnitude);
    else if (magnitude >= limit)
        return fail();
    else
        value = static_cast<std::int64_t>(magnitude);
    if (value < aMin || value > aMax) return fail();
    return value;
}

// The range is checked before the cast, so "2147483648" raises and does not wrap to a negative
// number.
std::int32_t toInt32(const std::string& aText, const char* aElement) {
    return static_cast<std::int32_t>(toInteger(aText, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max(), aElement));
}

std::int64_t toInt64(const std::string& aText, const char* aElement) {
    return toInteger(aText, std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::int64_t>::max(), aElement);
}

double toTime(const std::string& aText, const char* aElement) {
    double value = 0;
    if (!StrToFloatAny(aText, value))
        throw EConvertError("'" + aText + "' is not a valid floating point value in " + aElement);
    return value;
}

// Raises the conversion error anew to add the element's name, which StringToGuid does not know.
// Other exceptions pass through as they are.
TGUID toGuid(const std::string& aText, const char* aElement) {
    try {
        return StringToGuid(aText);
    } catch (const EConvertError&) {
        throw EConvertError("'" + aText + "' is not a valid GUID value in " + aElement);
    }
}

// The values of a document, gathered and converted before any of them reaches the item.
struct Change {
    // Must not use up what it captured: the same change may be run on a second item.
    std::function<void(IConnectionItem&)> apply;
    // The empty text of an element that is there but empty: applied only where empty
    // elements set the empty value (TEmptyElements::SetEmpty).
    bool emptyElement = false;
};

// Gathers the changes of one document without touching an item. It keeps references to the XML
// reader and to the refusing function, so both must outlive it; the changes hold copies of their
// values and may outlive both.
class DocumentReader {
  public:
    // A rest period beyond aMaxPeriods ends the read through aRefuse.
    DocumentReader(const TReadXmlReader& aXml, std::size_t aMaxPeriods, const std::function<void(std::size_t)>& aRefuse)
        : xml_(aXml), maxPeriods_(aMaxPeriods), refuse_(aRefuse) {}

    // The changes of both readings; each item takes those of its own.
    std::vector<Change> Read() {
        const pugi::xml_node root = xml_.Document().document_element();
        // The root must be "vmss:<any name>"; its local name is not checked.
        if (!root || std::string(root.name()) != "vmss:" + xml_.RootNodeName()) invalid();
        std::string signature;
        if (!xml_.TryGetElementValue("vmso:connection_data/@signature", signature, root) ||
            signature != TCustomConnectionXMLReaderWriter::Signature)
            invalid();
        xml_.EnumChilds(
            "vmso:connection_data", [this](const pugi::xml_node& n) { ReadConnectionData(n); }, root);
        // The list is a member, so it has to be moved explicitly to avoid a copy. It is empty
        // afterwards: one reader serves one Read.
        return std::move(changes_);
    }

  private:
    [[noreturn]] static void invalid() {
        EVexaMailServiceServiceException::RaiseException(
            std::string(TCustomConnectionXMLReaderWriter::InvalidXmlDataText));
    }

    // False for a missing element and for an empty one alike; text() calls present() to tell them
    // apart.
    bool value(const char* aPath, const pugi::xml_node& aNode, std::string& aValue) const {
        return xml_.TryGetElementValue(aPath, aValue, aNode);
    }

    void add(std::function<void(IConnectionItem&)> aApply, bool aEmptyElement = false) {
        changes_.push_back({std::move(aApply), aEmptyElement});
    }

    // Three outcomes: a text gives a plain change, an empty element gives a change marked as
    // empty, and a missing element gives none. Whether a marked change takes effect is decided in
    // Apply, per item.
    void text(const char* aPath, const pugi::xml_node& aNode,
              void (IConnectionItem::*aSetter)(const std::string&)) {
        std::string v;
        if (value(aPath, aNode, v))
            add([aSetter, v = std::move(v)](IConnectionItem& c) { (c.*aSetter)(v); });
        else if (present(aPath, aNode))
            add([aSetter](IConnectionItem& c) { (c.*aSetter)(std::string()); }, true);
    }

    // Whether the path finds an element (with or without text).
    bool present(const char* aPath, const pugi::xml_node& aNode) const {
        bool found = false;
        xml_.EnumChilds(aPath, [&found](const pugi::xml_node&) { found = true; }, aNode);
        return found;
    }

    // Converts at once and not inside the change, so a bad number raises while the items are still
    // untouched. An empty element adds nothing, not even a marked change.
    void int32(const char* aPath, const pugi::xml_node& aNode,
               void (IConnectionItem::*aSetter)(std::int32_t)) {
        std::string v;
        if (!value(aPath, aNode, v)) return;
        const std::int32_t n = toInt32(v, aPath);
        add([aSetter, n](IConnectionItem& c) { (c.*aSetter)(n); });
    }

    // The order of the calls is the order in which the setters later run on the item, with the
    // GUID first. The variable v is used again for several values, so the changes capture the
    // converted numbers and not v.
    void ReadConnectionData(const pugi::xml_node& aNode) {
        std::string v;
        if (value("vmsd:guid", aNode, v)) {
            const TGUID guid = toGuid(v, "vmsd:guid");
            add([guid](IConnectionItem& c) { c.SetGUID(guid); });
        }
        text("vmsd:connection_name", aNode, &IConnectionItem::SetConnectionName);
        if (value("vmsd:last_item_sent", aNode, v)) {
            const std::int64_t n = toInt64(v, "vmsd:last_item_sent");
            add([n](IConnectionItem& c) { c.SetLastItemSent(n); });
        }
        int32("vmsd:lock_count", aNode, &IConnectionItem::SetLockCount);
        int32("vmsd:send_reconnect_timeout_sec", aNode, &IConnectionItem::SetSendReconnectTimeoutSec);
        int32("vmsd:receive_reconnect_timeout_sec", aNode, &IConnectionItem::SetReceiveReconnectTimeoutSec);
        int32("vmsd:send_interval_minutes", aNode, &IConnectionItem::SetSendIntervalMinutes);
        int32("vmsd:receive_interval_minutes", aNode, &IConnectionItem::SetReceiveIntervalMinutes);

        xml_.EnumChilds(
            "vmso:database",
            [this](const pugi::xml_node& n) {
                text("vmsd:database_file", n, &IConnectionItem::SetDatabaseFileName);
                text("vmsd:server_name", n, &IConnectionItem::SetServerName);
                text("vmsd:access_token1", n, &IConnectionItem::SetAccessTokenA);
                text("vmsd:access_token2", n, &IConnectionItem::SetAccessTokenB);
                text("vmsd:access_token3", n, &IConnectionItem::SetAccessTokenC);
            },
            aNode);
        xml_.EnumChilds(
            "vmso:email_broker",
            [this](const pugi::xml_node& n) {
                text("vmsd:server_name", n, &IConnectionItem::SetBrokerServerName);
                int32("vmsd:server_port", n, &IConnectionItem::SetBrokerServerPort);
            },
            aNode);
        xml_.EnumChilds(
            "vmss:rest_periods", [this](const pugi::xml_node& n) { ReadRestPeriods(n); }, aNode);
    }

    void ReadRestPeriods(const pugi::xml_node& aNode) {
        // One change per list, its periods held plainly: a document of many periods
        // costs a few bytes per period until the item takes them.
        struct Period {
            std::optional<double> start, end;
            std::optional<std::uint8_t> days;
        };
        std::vector<Period> periods;
        xml_.EnumChilds(
            "vmso:rest_period",
            [this, &periods](const pugi::xml_node& n) {
                // Tested before the period is read. With a limit of 2, the third element finds two
                // periods held and reports 3. Should the refusing function return, or none be set,
                // the read still ends through invalid().
                if (periods.size() >= maxPeriods_) {
                    if (refuse_) refuse_(periods.size() + 1);
                    invalid();
                }
                std::string v;
                Period p;
                if (value("vmsd:start_time", n, v)) p.start = toTime(v, "vmsd:start_time");
                if (value("vmsd:end_time", n, v)) p.end = toTime(v, "vmsd:end_time");
                // Keeps the low eight bits of the number: 127 stays 127, 383 also gives 127, and
                // -1 gives 255.
                if (value("vmsd:days", n, v)) p.days = static_cast<std::uint8_t>(toInt32(v, "vmsd:days") & 0xFF);
                periods.push_back(p);
            },
            aNode);
        // The document's list replaces the item's periods and is not merged with them, so a list
        // element without periods empties them, while a document without the element adds no
        // change and leaves them. A part missing from a period keeps what AddItem gave it. The
        // periods are read and not moved out, so a second item can be filled from them.
        add([periods = std::move(periods)](IConnectionItem& c) {
            c.GetRestingPeriods().Clear();
            for (const Period& p : periods) {
                IRestingTime_ItemPtr period = c.GetRestingPeriods().AddItem();
                if (p.start) period->SetStartTime(*p.start);
                if (p.end) period->SetEndTime(*p.end);
                if (p.days) period->SetDays(*p.days);
            }
        });
    }

    const TReadXmlReader& xml_;
    const std::size_t maxPeriods_;
    const std::function<void(std::size_t)>& refuse_;
    std::vector<Change> changes_;
};

// Large documents are read one at a time; what reading one took goes back to the system
// when it is done (the allocator would keep it, in the arena of the thread that read it).
// A reader given a check looks at it while it waits for its turn: what the check raises
// ends the wait, and the read, before anything is read.
class LargeDocumentTurn {
  public:
    // Small documents return without the lock and may be read side by side. Without a check the
    // wait has no end; with one, the check runs before the first try and again after each interval
    // that passes without the lock. If it raises, the lock was not taken and nothing needs
    // undoing.
    LargeDocumentTurn(std::size_t aSize, const std::function<void()>& aCheck) : lock_(gate(), std::defer_lock) {
        if (aSize <= TCustomConnectionXMLReaderWriter::LargeDocumentSize) return;
        if (!aCheck) {
            lock_.lock();
            return;
        }
        aCheck();
        while (!lock_.try_lock_for(TConnectionXMLReader::TurnCheckInterval)) aCheck();
    }
    // The body runs before lock_ is released, so the trim is done while the turn is still held.
    // Users declare the turn before their buffers: these are then destroyed first, and their
    // memory can be handed back too. Small documents own no lock and skip the trim.
    ~LargeDocumentTurn() {
        if (lock_.owns_lock()) ::malloc_trim(0);
    }
    LargeDocumentTurn(const LargeDocumentTurn&) = delete;
    LargeDocumentTurn& operator=(const LargeDocumentTurn&) = delete;

  private:
    static std::timed_mutex& gate() {
        // One mutex for the process, made on first use; it is a timed one because a reader with a
        // check has to wake up between tries.
        static std::timed_mutex turns;
        return turns;
    }
    std::unique_lock<std::timed_mutex> lock_;
};

// Collects the bits of all bytes and tests the top one once at the end; one byte of 0x80 or more
// is enough to give false. Empty text counts as ASCII.
bool isAscii(std::string_view aText) {
    unsigned char any = 0;
    for (const char c : aText) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

// A document of exactly the maximum size is still accepted.
void checkSize(std::int64_t aSize) {
    if (aSize > TCustomConnectionXMLReaderWriter::MaxDocumentSize)
        EVexaMailServiceServiceException::RaiseException(
            "Invalid xml data: the document has %d bytes, more than %d",
            {aSize, TCustomConnectionXMLReaderWriter::MaxDocumentSize});
}

}  // namespace

void TConnectionXMLReader::Apply(const TReadXmlReader& aXml) {
    // Everything that can be wrong with the document raises here, before the first setter runs.
    const std::vector<Change> changes = DocumentReader(aXml, FMaxRestPeriods, FRefuseRestPeriods).Read();
    for (const Change& change : changes)
        if (!change.emptyElement || FEmpty == TEmptyElements::SetEmpty) change.apply(FConnection);
    // The second item gets every change, the empty ones too, whatever FEmpty says for the first.
    if (FEmptyValuesItem)
        for (const Change& change : changes) change.apply(*FEmptyValuesItem);
}

// ---------------------------------------------------------------- TConnectionXMLWriter

std::string TConnectionXMLWriter::GetXMLBytes() const {
    return buildDocument(FConnection);
}

void TConnectionXMLWriter::SaveToStream(TStream& aStream) const {
    aStream.WriteBytes(GetXMLBytes());
}

// A character that takes two bytes in the document comes out as two characters here. SetXML undoes
// this, so the text must not be taken for the document itself.
std::string TConnectionXMLWriter::GetXML() const {
    return platform::ansiToUtf8(GetXMLBytes());
}

// Works on the bytes and not on the text of GetXML, whose non-ASCII characters are encoded a
// second time and would give another hash.
std::string TConnectionXMLWriter::GetXMLHash() const {
    const std::string bytes = GetXMLBytes();
    const THashClass& sha256 = Sha256HashClass();
    std::uint8_t digest[32];
    sha256.Digest(bytes, digest);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(64);
    for (std::uint8_t b : digest) {
        // High half first: the byte 0x3A becomes "3A", and 32 bytes make the 64 digits reserved
        // above.
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 0x0F]);
    }
    return hex;
}

// ---------------------------------------------------------------- TConnectionXMLReader

void TConnectionXMLReader::Read(std::string_view aBytes) {
    // SetXML and LoadFromBytes have their size checked only here, LoadFromStream also before it
    // makes its buffer.
    checkSize(static_cast<std::int64_t>(aBytes.size()));
    TReadXmlReader xml;
    // The bounds have to be set before the load, as they are checked before the document is
    // parsed.
    xml.SetShapeBounds({MaxElements, MaxDepth, MaxMarkupUnits});
    xml.LoadFromBytes(aBytes.data(), aBytes.size());
    Apply(xml);
}

void TConnectionXMLReader::LoadFromStream(TStream& aStream) {
    const std::int64_t size = aStream.Size();
    checkSize(size);
    // A negative size counts as 0, so the buffer's length cannot turn into a huge unsigned number.
    const std::size_t length = static_cast<std::size_t>(size > 0 ? size : 0);
    // Taken before the buffer is made, so that waiting readers do not each hold a whole document
    // in memory.
    const LargeDocumentTurn turn(length, FTurnCheck);
    std::string bytes(length, '\0');
    {
        // The inner block ends before parsing starts, so the stream is back at its old position by
        // then, whether or not the document turns out to be valid.
        const TPositionKeeper keep(aStream);
        aStream.SetPosition(0);
        aStream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }
    Read(bytes);
}

void TConnectionXMLReader::LoadFromBytes(std::string_view aBytes) {
    const LargeDocumentTurn turn(aBytes.size(), FTurnCheck);
    Read(aBytes);
}

void TConnectionXMLReader::SetXML(const std::string& aValue) {
    // The text has as many characters as bytes at most; the turn is taken before its
    // bytes are made. ASCII text is its own bytes and needs no copy.
    const LargeDocumentTurn turn(aValue.size(), FTurnCheck);
    if (isAscii(aValue))
        Read(aValue);
    else
        Read(platform::utf8ToAnsi(aValue));
}

}  // namespace vexa
