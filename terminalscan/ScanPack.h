#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/core/Exception.h"

namespace vexa {

class TStream;
class TMemoryStream;

// A packed scan file (the result of a threaded scan) whose sizes do not fit its data.
class EScanPackError : public Exception {
public:
    using Exception::Exception;
};

// One document of a packed scan file: where its data starts and how long it is.
struct TScanPackDocument {
    std::string Name;  // as the client named it; a label, never a path here
    std::int64_t Offset = 0;
    std::int64_t Size = 0;
};

// The packed scan file: a 32-bit document count (nothing follows when it is 0 or less),
// then per document a 32-bit size and, when the size is above 0, a 65-byte short string
// name (length byte + up to 64 Windows-1252 characters) and the document's bytes. A
// document of size 0 or less is its size field alone.
//
// The file comes from the client and is not trusted: every count and size is checked
// against the bytes that remain before anything is allocated for it, and a broken entry
// raises EScanPackError naming the document.
std::vector<TScanPackDocument> ReadScanPackIndex(TStream& APack);

// Hands every document with data, in order, to ADocument as a memory stream positioned at
// 0 (freed when the call returns). A broken entry raises EScanPackError at its place: the
// whole documents before it have been delivered, none after it.
void ReadScanPack(TStream& APack,
                  const std::function<void(TMemoryStream& M, const std::string& DocumentName)>& ADocument);

}  // namespace vexa
