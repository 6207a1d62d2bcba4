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

}  // namespace

std::vector<TScanPackDocument> ReadScanPackIndex(TStream& APack) {
    const std::int64_t size = APack.Size();
    APack.SetPosition(0);
    std::vector<TScanPackDocument> documents;
    if (size < 4) return documents;
    const std::int32_t count = readInt32(APack);
    std::int64_t at = 4;
    for (std::int64_t i = 1; i <= count; ++i) {
        // Every document has at least its size field: a count beyond that is broken
        // before a single entry is kept for it.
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
        documents.push_back(std::move(d));
        at += kNameField + length;
    }
    return documents;
}

void ReadScanPack(TStream& APack,
                  const std::function<void(TMemoryStream& M, const std::string& DocumentName)>& ADocument) {
    for (const TScanPackDocument& d : ReadScanPackIndex(APack)) {
        TMemoryStream m;
        APack.SetPosition(d.Offset);
        m.CopyFrom(APack, d.Size);
        m.SetPosition(0);
        if (ADocument) ADocument(m, d.Name);
    }
}

}  // namespace vexa
