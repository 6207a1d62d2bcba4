#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "framework/streams/DigestByIndex.h"
#include "framework/streams/StreamHelper.h"

namespace vexa {
namespace {

struct DigestCase {
    int index;
    std::string input;
    std::string hex;
};

// Published test vectors of each algorithm.
const DigestCase kDigestCases[] = {
    {0, "", "BE417BB4DD5CFB76C7126F4F8EEB1553A449039307B1A3CD451DBFDC0FBBE330"},
    {0, "The quick brown fox jumps over the lazy dog",
     "B89C551CDFE2E06DBD4CEA2BE1BC7D557416C58EBB4D07CBC94E49F710C55BE4"},
    {0, "The quick brown fox jumps over the lazy cog",
     "60983BB8C8F49AD3BEA29899B78CD741F4C96E911BBC272E5550A4F195A4077E"},
    {0, "abcdefghijklmnopqrstuvwxyz", "C9C7D8AFA159FD9E965CB83FF5EE6F58AEDA352C0EFF005548153A61551C38EE"},
    {0, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "68E57A72AD513AF517469A96A0073CE212B42E772671687DE3DFCE4FF8CDE9BF"},
    // 320 bytes: two full blocks before the padded one.
    {0,
     "243F6A8885A308D313198A2E03707344A4093822299F31D0082EFA98EC4E6C89452821E638D01377BE5466CF34E90C6CC0AC29B7"
     "C97C50DD3F84D5B5B54709179216D5D98979FB1BD1310BA698DFB5AC2FFD72DBD01ADFB7B8E1AFED6A267E96BA7C9045F12C7F99"
     "24A19947B3916CF70801F2E2858EFC16636920D871574E69A458FEA3F4933D7E0D95748F728EB658718BCD5882154AEE7B54A41D"
     "C25A59B5",
     "24658C4AD929B90693014330089DBEEDBF1C28141379B8EFB83A8F74F9E91C1F"},
    {1, "", "31D6CFE0D16AE931B73C59D7E0C089C0"},
    {1, "abc", "A448017AAF21D8525FC10AE87AA6729D"},
    {2, "", "D41D8CD98F00B204E9800998ECF8427E"},
    {2, "abc", "900150983CD24FB0D6963F7D28E17F72"},
    {3, "", "CDF26213A150DC3ECB610F18F6B38B46"},
    {3, "abc", "C14A12199C66E4BA84636B0F69144C77"},
    {3, "message digest", "9E327B3D6E523062AFC1132D7DF9D1B8"},
    // 56 bytes: the length goes into a block of its own.
    {3, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "A1AA0689D0FAFA2DDC22E88B49133A06"},
    {3, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "3F45EF194732C2DBB2C4A2C769795FA3"},
    {4, "", "9C1185A5C5E9FC54612808977EE8F548B2258D31"},
    {4, "abc", "8EB208F7E05D987A9B044A8E98C6B087F15A0BFC"},
    {5, "", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
    {5, "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
    {6, "", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
    {6, "abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
    {7, "abc",
     "CB00753F45A35E8BB5A03D699AC65007272C32AB0EDED1631A8B605A43FF5BED8086072BA1E7CC2358BAECA134C825A7"},
    {8, "abc",
     "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3FEEBBD454D442"
     "3643CE80E2A9AC94FA54CA49F"},
    {9, "", "3293AC630C13F0245F92BBB1766E16167A4E58492DDE73F3"},
    {9, "abc", "2AAB1484E8C158F2BFB8C5FF41B57A525129131C957B5F93"},
    {9, "Tiger", "DD00230799F5009FEC6DEBC838BB6A27DF2B9D6F110C7937"},
};

TEST(StreamHelperTest, HashStringGivesThePublishedDigestAndKeepsThePosition) {
    for (const DigestCase& c : kDigestCases) {
        TMemoryStream s(c.input);
        s.SetPosition(c.input.size() / 2);
        EXPECT_EQ(TStreamHelper::HashString(s, c.index), c.hex)
            << "hash " << c.index << " of '" << c.input << "'";
        EXPECT_EQ(s.Position(), static_cast<std::int64_t>(c.input.size() / 2));
    }
}

TEST(StreamHelperTest, OwnHashesAgreeWhateverTheUpdatePieces) {
    // A million "a": the RIPEMD-128 published vector; HAVAL fed in odd pieces must
    // agree with HAVAL fed at once (block buffering across calls).
    const std::string million(1000000, 'a');
    TMemoryStream s(million);
    EXPECT_EQ(TStreamHelper::HashString(s, 3), "4A7F5723F954EBA1216C9D8F6320431F");
    for (int index : {0, 3}) {
        auto whole = CreateStreamDigest(index);
        whole->Update(million.data(), 1000);
        auto pieces = CreateStreamDigest(index);
        for (std::size_t at = 0; at < 1000; at += 7)
            pieces->Update(million.data() + at, std::min<std::size_t>(7, 1000 - at));
        EXPECT_EQ(BytesToHex(whole->Final()), BytesToHex(pieces->Final())) << index;
    }
}

TEST(StreamHelperTest, HashStringRejectsUnknownNumbersAndKeepsThePosition) {
    TMemoryStream s("abc");
    s.SetPosition(2);
    for (int index : {-1, 10}) {
        try {
            TStreamHelper::HashString(s, index);
            ADD_FAILURE() << index;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Ungültiger HashTyp");
        }
        EXPECT_EQ(s.Position(), 2);
    }
}

std::string evpSha256Hex(const std::string& data) {
    unsigned char md[32];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    return BytesToHex(std::string(reinterpret_cast<char*>(md), len));
}

TEST(StreamHelperTest, LargeStreamsHashInBlocksWithTheSameResult) {
    // Exactly 16 MiB goes in one piece, one byte more in 1 MiB blocks.
    for (std::int64_t size : {TStreamHelper::HashBlockThreshold, TStreamHelper::HashBlockThreshold + 1}) {
        std::string data(static_cast<std::size_t>(size), '\0');
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) >> 7);
        TMemoryStream s(data);
        EXPECT_EQ(TStreamHelper::HashString(s, 6), evpSha256Hex(data)) << size;
    }
}

TEST(StreamHelperTest, FixedWidthValuesAreLittleEndian) {
    TMemoryStream s(std::string("\x34\x12", 2));
    EXPECT_EQ(TStreamHelper::ReadWord(s), 0x1234);

    TMemoryStream w;
    TStreamHelper::WriteByte(w, 0xAB);
    TStreamHelper::WriteWord(w, 0x1234);
    TStreamHelper::WriteInteger(w, -2);
    EXPECT_EQ(w.Bytes(), std::string("\xAB\x34\x12\xFE\xFF\xFF\xFF", 7));
    w.SetPosition(0);
    EXPECT_EQ(TStreamHelper::ReadByte(w), 0xAB);
    EXPECT_EQ(TStreamHelper::ReadWord(w), 0x1234);
    EXPECT_EQ(TStreamHelper::ReadInteger(w), -2);
    // At the end a read raises nothing.
    EXPECT_NO_THROW(TStreamHelper::ReadInteger(w));
}

TEST(StreamHelperTest, LoadFromStringOverwritesFromTheStartWithoutTruncating) {
    TMemoryStream s("0123456789");
    s.SetPosition(8);
    TStreamHelper::LoadFromString(s, "Äbc");
    EXPECT_EQ(s.Bytes(), std::string("\xC4"
                                     "bc3456789"));
    EXPECT_EQ(s.Position(), 3);
}

TEST(StreamHelperTest, AsStringDecodesTheAnsiCodePageAndKeepsThePosition) {
    TMemoryStream s(std::string("\xC4\xD6\x80", 3));
    s.SetPosition(1);
    EXPECT_EQ(TStreamHelper::AsString(s), "ÄÖ€");
    EXPECT_EQ(s.Position(), 1);
}

TEST(StreamHelperTest, LoadFromVariantReplacesTheContentOnlyForAnArray) {
    TMemoryStream s("old content");
    TStreamHelper::LoadFromVariant(s, std::nullopt);
    EXPECT_EQ(s.Bytes(), "old content");
    TStreamHelper::LoadFromVariant(s, std::string("\x01\x02\x03\x04\x05", 5));
    EXPECT_EQ(s.Bytes(), std::string("\x01\x02\x03\x04\x05", 5));
    TStreamHelper::LoadFromVariant(s, std::string());
    EXPECT_EQ(s.Size(), 0);
}

}  // namespace
}  // namespace vexa
