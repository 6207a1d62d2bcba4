#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "mailservice/settings/ConnectionItem.h"

namespace vexa {

class TStream;
class TReadXmlReader;

// The connection XML: one connection as a small document, carried by the commands
// between service and settings window and kept in the export file (".vxi").
class TCustomConnectionXMLReaderWriter {
  public:
    static constexpr const char* NamespaceStruct = "urn:vexa:native:vms_struct";    // vmss
    static constexpr const char* NamespaceObjects = "urn:vexa:native:vms_objects";  // vmso
    static constexpr const char* NamespaceData = "urn:vexa:native:vms_data";        // vmsd
    static constexpr const char* Signature = "{ED433EF2-1AEC-4D9F-B160-2D5F994BAC49}";
    static constexpr const char* InvalidXmlDataText = "Invalid xml data";
    // A document larger than this is refused before parsing.
    static constexpr std::int64_t MaxDocumentSize = 16 * 1024 * 1024;
    // A document with more elements, or nested deeper, is refused before it is parsed:
    // the writer's document has a few dozen elements and four per rest period, four
    // levels deep.
    static constexpr std::size_t MaxElements = 65536;
    static constexpr std::size_t MaxDepth = 32;
    // Elements, attributes and the other markup units together (the writer's document has
    // five attributes beside its elements): what the parser builds of a document then
    // stays within a few times its bytes.
    static constexpr std::size_t MaxMarkupUnits = 2 * MaxElements;
    // A document larger than this is read one at a time, whichever threads read documents
    // (its reading takes a few times its bytes, and side by side they would add up), and
    // the memory its reading took is handed back to the system once it is read.
    static constexpr std::size_t LargeDocumentSize = 64 * 1024;
};

// Writes the document: UTF-8 without byte-order mark, declaration, two blanks of
// indentation per level, "\n" line ends; always the same bytes for the same values.
class TConnectionXMLWriter : public TCustomConnectionXMLReaderWriter {
  public:
    explicit TConnectionXMLWriter(const IConnectionItem& aConnection) : FConnection(aConnection) {}
    // Writes the document at the stream's position.
    void SaveToStream(TStream& aStream) const;
    // The document's bytes.
    std::string GetXMLBytes() const;
    // The bytes as text through the ANSI code page (one character per byte).
    std::string GetXML() const;
    // SHA-256 over the document's bytes, 64 upper-case hexadecimal digits.
    std::string GetXMLHash() const;

  private:
    const IConnectionItem& FConnection;
};

// What a text element that is there but empty does to the item.
enum class TEmptyElements {
    // Keeps the item's value: a new item keeps its defaults (server "127.0.0.1", ...).
    KeepValue,
    // Sets the empty text: an update of a known connection, so that the document the
    // writer made of it (an empty value as an empty element) reads back unchanged.
    SetEmpty,
};

// Reads a document into the item. The whole document is checked first: a document
// that is not well-formed, lacks the signature ("Invalid xml data"), is too large, or
// holds a value that does not convert (EConvertError naming the element) raises and
// leaves the item unchanged. Values then go through the item's setters (change bits,
// notifications); an element that is missing keeps the item's value, and so does an
// empty one unless aEmpty says SetEmpty (text elements only: an empty number element
// always keeps the value).
class TConnectionXMLReader : public TCustomConnectionXMLReaderWriter {
  public:
    explicit TConnectionXMLReader(IConnectionItem& aConnection, TEmptyElements aEmpty = TEmptyElements::KeepValue)
        : FConnection(aConnection), FEmpty(aEmpty) {}
    // The whole stream from position 0; the stream's position is kept.
    void LoadFromStream(TStream& aStream);
    // The document's bytes.
    void LoadFromBytes(std::string_view aBytes);
    // Text from GetXML: turned into bytes through the ANSI code page.
    void SetXML(const std::string& aValue);
    // The same read also fills aItem, as a reader made with TEmptyElements::SetEmpty
    // would: both readings of a document from one parse. aItem stays unchanged when the
    // read raises.
    void AlsoReadWithEmptyValues(IConnectionItem& aItem) { FEmptyValuesItem = &aItem; }
    // How often a read waiting for its turn at a large document looks at its check.
    static constexpr std::chrono::milliseconds TurnCheckInterval{100};
    // While the read waits for its turn at a document above LargeDocumentSize, aCheck is
    // called at once and then every TurnCheckInterval; what it raises ends the read before
    // anything is read (the item unchanged). Without a check the read waits for its turn
    // however long it takes.
    void CheckWhileWaitingForTurn(std::function<void()> aCheck) { FTurnCheck = std::move(aCheck); }
    // Reading stops at the first rest period beyond aMax: aRefuse is called with the
    // count read so far (aMax + 1) and must raise; the item stays unchanged.
    void LimitRestPeriods(std::size_t aMax, std::function<void(std::size_t aCount)> aRefuse) {
        FMaxRestPeriods = aMax;
        FRefuseRestPeriods = std::move(aRefuse);
    }

  private:
    // Parses aBytes (within the document bounds) and applies them.
    void Read(std::string_view aBytes);
    void Apply(const TReadXmlReader& aXml);

    IConnectionItem& FConnection;
    TEmptyElements FEmpty;
    IConnectionItem* FEmptyValuesItem = nullptr;
    std::size_t FMaxRestPeriods = SIZE_MAX;
    std::function<void(std::size_t)> FRefuseRestPeriods;
    std::function<void()> FTurnCheck;
};

}  // namespace vexa
