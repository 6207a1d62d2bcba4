#include "terminalscan/ScanPack.h"

#include <algorithm>

#include "framework/core/Format.h"
#include "framework/streams/Stream.h"
#include "platform/text/CodePage.h"
#include "terminalscan/LittleEndian.h"

namespace vexa {

namespace {

constexpr std::int64_t kNameField = 65;

std::int32_t readInt32(TStream& s) {
    unsigned char b[4];
    s.ReadBuffer(b, 4);
    return static_cast<std::int32_t>(ReadLittleEndian<std::uint32_t>(b));
}

[[noreturn]] void broken(std::int64_t document, const char* what) {
    throw EScanPackError(Format("Scandatei fehlerhaft: Dokument %d %s", {document, what}));
}

// Walks the pack's entries in order, handing each document with data to AEach once its
// entry is checked against the bytes that remain; a broken entry raises at its place, so
// the documents before it have been handed on.
template <typename EachFn>
void walkPack(TStream& APack, EachFn&& AEach) {
    const std::int64_t size = APack.Size();
    APack.SetPosition(0);
    if (size < 4) return;
    const std::int32_t count = readInt32(APack);
    std::int64_t at = 4;
    for (std::int64_t i = 1; i <= count; ++i) {
        // Every document has at least its size field.
        if (size - at < 4) broken(i, "fehlt");
        APack.SetPosition(at);
        const std::int32_t length = readInt32(APack);
        at += 4;
        if (length <= 0) continue;
        if (size - at < kNameField + length) broken(i, "ist größer als die übrigen Daten");
        unsigned char name[kNameField];
        APack.ReadBuffer(name, kNameField);
        const std::size_t nameLength = std::min<std::size_t>(name[0], kNameField - 1);
        TScanPackDocument d;
        d.Name = platform::ansiToUtf8(std::string(reinterpret_cast<const char*>(name + 1), nameLength));
        d.Offset = at + kNameField;
        d.Size = length;
        at += kNameField + length;
        AEach(d);
    }
}

}  // namespace

std::vector<TScanPackDocument> ReadScanPackIndex(TStream& APack) {
    std::vector<TScanPackDocument> documents;
    walkPack(APack, [&documents](const TScanPackDocument& d) { documents.push_back(d); });
    return documents;
}

void ReadScanPack(TStream& APack,
                  const std::function<void(TMemoryStream& M, const std::string& DocumentName)>& ADocument) {
    walkPack(APack, [&](const TScanPackDocument& d) {
        TMemoryStream m;
        APack.SetPosition(d.Offset);
        m.CopyFrom(APack, d.Size);
        m.SetPosition(0);
        if (ADocument) ADocument(m, d.Name);
    });
}

}  // namespace vexa
