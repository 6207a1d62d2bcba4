#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "framework/version/ElfSection.h"
#include "framework/version/FileVersion.h"
#include "framework/version/VersionBlock.h"
#include "framework/version/VersionInfo.h"
#include "tests/support/TempDir.h"

namespace vexa {
namespace {

std::string fixture(const std::string& name) { return std::string(VEXA_TEST_SUPPORT_DIR) + "/fixtures/elf/" + name; }

TEST(VersionInfo, ReadsItemsByIndexAndByNameFromAnObjectFile) {
    TVersionInfo info(fixture("v2000.o"));
    EXPECT_EQ(info.CompanyName(), "Fixture Company");
    EXPECT_EQ(info.FileDescription(), "Fixture & <two>");
    EXPECT_EQ(info.FileVersion(), "2.0.0.0");
    EXPECT_EQ(info.InternalName(), "v2000");
    EXPECT_EQ(info.LegalCopyright(), "Copyright (C) VEXA Software");  // the build's default
    EXPECT_EQ(info.LegalTrademarks(), "Trade A");
    EXPECT_EQ(info.OriginalFilename(), "v2000.o");
    EXPECT_EQ(info.ProductName(), "VEXA Services");
    EXPECT_EQ(info.ProductVersion(), "2.0");
    EXPECT_EQ(info.Comments(), "");
    EXPECT_EQ(info.GetByIndex(0), "");
    EXPECT_EQ(info.GetByIndex(11), "");
    EXPECT_EQ(info.GetByIndex(TVersionInfo::viFileVersion), "2.0.0.0");

    EXPECT_EQ(info.VersionInfoItemByName("  legalTrademarks "), "Trade A");
    EXPECT_EQ(info.VersionInfoItemByName("FILEVERSION"), "2.0.0.0");
    try {
        info.VersionInfoItemByName("Comments");
        FAIL() << "missing item must raise";
    } catch (const EVersionInfoItemNotFound& e) {
        EXPECT_STREQ(e.what(), "Eintrag nicht gefunden");
    }
}

TEST(VersionInfo, ReadsALinkedExecutableWithoutRunningIt) {
    TVersionInfo info(fixture("tiny-exe"));  // not even executable on disk
    EXPECT_EQ(info.FileVersion(), "4.3.2.1");
    EXPECT_EQ(info.FileDescription(), "Tiny program");

    const auto section = version::readElfSection(fixture("tiny-exe"), version::kSectionName);
    ASSERT_TRUE(section);
    const auto block = version::findBlock(*section);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->fileVersion, (version::FixedVersion{4, 3, 2, 1}));
    EXPECT_EQ(block->productVersion, (version::FixedVersion{1, 0, 0, 0}));
}

TEST(VersionInfo, ReadsTheBlockTheBuildGaveAProgram) {
    // The whole road: the build's generator, the linker keeping the section, the reader.
    TVersionInfo info(VEXA_TEST_REGISTRANT_PROGRAM);
    EXPECT_EQ(info.FileVersion(), "7.3.2.41");
    EXPECT_EQ(info.FileDescription(), "VEXA registration test program");
    EXPECT_EQ(info.CompanyName(), "VEXA Software");  // from the one place of the build
    const auto section = version::readElfSection(VEXA_TEST_REGISTRANT_PROGRAM, version::kSectionName);
    ASSERT_TRUE(section);
    const auto block = version::findBlock(*section);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->fileVersion, (version::FixedVersion{7, 3, 2, 41}));
}

TEST(VersionInfo, BlankValuesAreSkippedAndAnEmptyValueEndsTheWalk) {
    TVersionInfo info(fixture("nofileversion.o"));
    EXPECT_EQ(info.CompanyName(), "No Version Inc");
    EXPECT_EQ(info.ProductName(), "Nameless");
    EXPECT_EQ(info.LegalTrademarks(), "");  // only blanks: not stored
    EXPECT_EQ(info.InternalName(), "");     // after the empty Comments: not read
    EXPECT_EQ(info.FileVersion(), "");
    const std::string xml = info.AsXML();
    EXPECT_EQ(xml.find("LEGALTRADEMARKS"), std::string::npos);
    EXPECT_EQ(xml.find("INTERNALNAME"), std::string::npos);
}

TEST(VersionInfo, ASecondFileKeepsItemsItLacks) {
    TVersionInfo info(fixture("v2000.o"));
    info.SetLibraryName(fixture("v1999.o"));
    EXPECT_EQ(info.FileVersion(), "1.9.9.9");
    EXPECT_EQ(info.CompanyName(), "Fixture Company B");
    EXPECT_EQ(info.LegalTrademarks(), "Trade A");  // from the first file
    info.SetLibraryName(fixture("noblock.o"));     // no block: nothing changes
    EXPECT_EQ(info.FileVersion(), "1.9.9.9");
}

TEST(VersionInfo, UnreadableFilesRaiseTheSystemMessage) {
    test::TempDir dir;
    const auto text = dir / "plain.txt";
    test::writeFile(text, "not an ELF file at all");
    struct Case {
        std::string file;
        std::string message;
    } cases[] = {{(dir / "missing").string(), "No such file or directory"},
                 {text.string(), "Exec format error"}};
    for (const auto& c : cases) {
        try {
            TVersionInfo info(c.file);
            FAIL() << c.file;
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), c.message) << c.file;
        }
    }
    // A failed re-read leaves the items as they were.
    TVersionInfo info(fixture("v2000.o"));
    EXPECT_THROW(info.SetLibraryName(text.string()), Exception);
    EXPECT_EQ(info.FileVersion(), "2.0.0.0");
}

TEST(VersionInfo, AsXmlEscapesItsValues) {
    TVersionInfo info(fixture("v2000.o"));
    const std::string xml = info.AsXML();
    const std::string name = fixture("v2000.o");
    EXPECT_EQ(xml.rfind("<MODUL>\r\n\t<MODUL_FILE>" + name + "</MODUL_FILE>\r\n\t<VERSIONINFO>\r\n\t\t<COMPANYNAME>", 0), 0u)
        << xml;
    EXPECT_NE(xml.find("\r\n\t\t<FILEDESCRIPTION>Fixture &amp; &lt;two&gt;</FILEDESCRIPTION>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("\r\n\t\t<FILEVERSION>2.0.0.0</FILEVERSION>"), std::string::npos);
    const std::string tail = "\r\n\t</VERSIONINFO>\r\n</MODUL>";
    EXPECT_EQ(xml.substr(xml.size() - tail.size()), tail);
    EXPECT_EQ(xml.find("Fixture & <"), std::string::npos);
}

TEST(VersionInfo, AsXmlOfAFileWithoutBlockAndEscapedFileName) {
    test::TempDir dir;
    const auto odd = dir / "a&b<c>.o";
    std::filesystem::copy_file(fixture("noblock.o"), odd);
    TVersionInfo info(odd.string());
    EXPECT_EQ(info.AsXML(), "<MODUL>\r\n\t<MODUL_FILE>" + (dir.path() / "a&amp;b&lt;c&gt;.o").string() +
                                "</MODUL_FILE>\r\n\t<VERSIONINFO/>\r\n</MODUL>");
}

TEST(VersionInfo, ConcurrentAsXmlOfOneReaderGivesTheSameFragment) {
    TVersionInfo info(fixture("v2000.o"));
    const std::string expected = info.AsXML();
    std::vector<std::thread> threads;
    std::vector<std::string> results(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) results[t] = info.AsXML();
        });
    for (auto& th : threads) th.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
}

TEST(FileVersion, ParsesLeniently) {
    struct Case {
        const char* text;
        std::int32_t major, minor, release, build;
    } cases[] = {
        {"5.2.14.380", 5, 2, 14, 380}, {"1.0", 1, 0, 0, 0},         {"1.2.3", 1, 2, 3, 0},
        {"1.2.3.4.5", 1, 2, 3, 4},     {"1.2.x3.4", 1, 2, 0, 4},    {" 7.$1F.0x10.-3", 7, 31, 16, -3},
        {"12abc.4 ", 12, 4, 0, 0},     {"", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto v = CreateFileVersion(c.text);
        EXPECT_EQ(v->Major(), c.major) << c.text;
        EXPECT_EQ(v->Minor(), c.minor) << c.text;
        EXPECT_EQ(v->Release(), c.release) << c.text;
        EXPECT_EQ(v->Build(), c.build) << c.text;
    }
}

TEST(FileVersion, ComparesNumerically) {
    struct Case {
        const char* self;
        const char* other;
        int result;
    } cases[] = {
        {"2.9.99.99", "2.10.0.0", 2}, {"2.10.0.0", "2.9.99.99", 0}, {"5.2", "5.2.0.0", 1},
        {"1.0.0.1", "1.0.0.0", 0},    {"1.0.0.0", "1.0.0.1", 2},    {"1.0.0.-1", "1.0.0.0", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CreateFileVersion(c.self)->Compare(*CreateFileVersion(c.other)), c.result)
            << c.self << " vs " << c.other;
}

TEST(VersionBlock, BuildAndParseRoundTripAndRejectDamage) {
    const std::string block = version::buildBlock({1, 2, 3, 4}, {5, 6, 7, 8},
                                                  {{"CompanyName", "Ä & Co"}, {"Comments", ""}, {"ProductName", "P"}});
    EXPECT_EQ(block.size() % 8, 0u);
    const auto parsed = version::parseBlock(block);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->fileVersion, (version::FixedVersion{1, 2, 3, 4}));
    EXPECT_EQ(parsed->productVersion, (version::FixedVersion{5, 6, 7, 8}));
    ASSERT_EQ(parsed->items.size(), 2u);  // the empty item is left out, so P is not lost
    EXPECT_EQ(parsed->items[1], (std::pair<std::string, std::string>{"ProductName", "P"}));

    EXPECT_FALSE(version::parseBlock(block.substr(0, 20)));
    std::string badMagic = block;
    badMagic[0] = 'X';
    EXPECT_FALSE(version::parseBlock(badMagic));
    std::string tooLong = block;
    tooLong[12] = static_cast<char>(0xFF);  // size beyond the data
    EXPECT_FALSE(version::parseBlock(tooLong));
    // Found at an 8-byte boundary inside a larger section.
    EXPECT_TRUE(version::findBlock(std::string(16, '\0') + block));
}

TEST(VersionInfo, ProcessReadersReadTheProgramFile) {
    EXPECT_EQ(&ApplicationVersionInfo(), &ModuleVersionInfo());
    EXPECT_EQ(ApplicationVersionInfo().LibraryName(), std::filesystem::canonical("/proc/self/exe").string());
}

}  // namespace
}  // namespace vexa
