#include <gtest/gtest.h>

#include "framework/streams/Stream.h"
#include "terminalscan/ScanPack.h"

namespace vexa {
namespace {

std::string int32(std::int32_t v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
    return b;
}

std::string name(const std::string& text, int lengthByte = -1) {
    std::string field(65, '\0');
    field[0] = static_cast<char>(lengthByte < 0 ? static_cast<int>(text.size()) : lengthByte);
    field.replace(1, text.size(), text);
    return field.substr(0, 65);
}

TEST(ScanPack, DocumentsFollowEachOtherAndEmptyOnesAreTheirSizeFieldAlone) {
    // Three documents, the second of size 0 (its size field alone), then one of size -1,
    // a Windows-1252 name and a name whose length byte claims more than 64 characters.
    const std::string pack = int32(5) + int32(3) + name("a.jpg") + "abc" + int32(0) + int32(2) +
                             name("\xC4rger.jpg") + "xy" + int32(-1) + int32(1) + name(std::string(64, 'n'), 200) + "z";
    TMemoryStream stream(pack);
    std::vector<std::pair<std::string, std::string>> got;
    ReadScanPack(stream, [&](TMemoryStream& m, const std::string& n) {
        EXPECT_EQ(m.Position(), 0);
        got.emplace_back(n, m.Bytes());
    });
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"a.jpg", "abc"}, {"\u00C4rger.jpg", "xy"}, {std::string(64, 'n'), "z"}}));

    TMemoryStream none(int32(0) + "trailing");
    EXPECT_TRUE(ReadScanPackIndex(none).empty());
    TMemoryStream negative(int32(-5));
    EXPECT_TRUE(ReadScanPackIndex(negative).empty());
}

// An entry whose sizes do not fit the bytes that remain is refused at its place, before
// anything is allocated for it: the whole documents before it are delivered, none after.
TEST(ScanPack, SizesBeyondTheDataAreRefusedAfterTheWholeDocumentsBeforeThem) {
    const std::string good = int32(3) + name("a") + "abc";  // one whole document
    struct Case {
        const char* what;
        std::string pack;
        const char* message;
        int delivered;
    } cases[] = {
        {"size far beyond", int32(2) + good + int32(0x7FFFFFFF) + name("b") + "x",
         "Scandatei fehlerhaft: Dokument 2 ist größer als die übrigen Daten", 1},
        {"last byte missing", int32(1) + good.substr(0, good.size() - 1),
         "Scandatei fehlerhaft: Dokument 1 ist größer als die übrigen Daten", 0},
        {"name cut off", int32(1) + int32(1) + name("a").substr(0, 10),
         "Scandatei fehlerhaft: Dokument 1 ist größer als die übrigen Daten", 0},
        {"count beyond", int32(0x7FFFFFFF) + int32(0), "Scandatei fehlerhaft: Dokument 2 fehlt", 0},
        {"two stray bytes after the first", int32(2) + good + std::string("\x01\x00", 2),
         "Scandatei fehlerhaft: Dokument 2 fehlt", 1},
        {"third cut off", int32(3) + good + int32(0) + int32(2) + name("c") + "z",
         "Scandatei fehlerhaft: Dokument 3 ist größer als die übrigen Daten", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryStream stream(c.pack);
        std::vector<std::string> delivered;
        try {
            ReadScanPack(stream, [&](TMemoryStream& m, const std::string& n) { delivered.push_back(n + "=" + m.Bytes()); });
            ADD_FAILURE() << "accepted";
        } catch (const EScanPackError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(delivered, std::vector<std::string>(static_cast<std::size_t>(c.delivered), "a=abc"));
    }
}

}  // namespace
}  // namespace vexa
