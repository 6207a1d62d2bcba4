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
// skipped; quoted attribute values may hold ">". UTF-16 and UTF-32 documents (byte-order
// mark or a leading "<" in that width) are read in their code units. A document whose
// markup does not close is left to the parser to refuse.
void CheckXmlShape(std::string_view aData, const TXmlShapeBounds& aBounds);

}  // namespace vexa
