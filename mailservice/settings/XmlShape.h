#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vexa {

// How large a document may be in elements, how deep they may nest, and how many markup
// units it may hold in all: elements, attributes, comments, CDATA sections, processing
// instructions and document types. The parser builds a record for every element,
// attribute and CDATA section and for the text between two units, so the units bound
// what a document costs beyond its bytes.
struct TXmlShapeBounds {
    std::size_t Elements;
    std::size_t Depth;
    std::size_t MarkupUnits = SIZE_MAX;
};

// Counts the elements of a document, their nesting and its markup units in one pass over
// its bytes, before a parser builds anything of it, and raises EReadXmlError at the first
// element or unit beyond aBounds. An attribute is counted by its "=" outside quotes (the
// parser takes none without one). Comments, CDATA sections, processing instructions and the document type are
// skipped as the parser skips them (so nothing they seem to hide goes uncounted); quoted
// attribute values may hold ">". UTF-16 and UTF-32 documents (byte-order mark or a
// leading "<" in that width) are read in their code units. Markup that does not close
// is refused too: the parser would refuse it.
void CheckXmlShape(std::string_view aData, const TXmlShapeBounds& aBounds);

}  // namespace vexa
