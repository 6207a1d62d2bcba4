#pragma once
#include <cstddef>
#include <string_view>

namespace vexa {

// How large a document may be in elements and how deep they may nest.
struct TXmlShapeBounds {
    std::size_t Elements;
    std::size_t Depth;
};

// Counts the elements of a document and their nesting in one pass over its bytes, before
// a parser builds anything of it, and raises EReadXmlError at the first element beyond
// aBounds. Comments, CDATA sections, processing instructions and the document type are
// skipped as the parser skips them (so nothing they seem to hide goes uncounted); quoted
// attribute values may hold ">". UTF-16 and UTF-32 documents (byte-order mark or a
// leading "<" in that width) are read in their code units. Markup that does not close
// is refused too: the parser would refuse it.
void CheckXmlShape(std::string_view aData, const TXmlShapeBounds& aBounds);

}  // namespace vexa
