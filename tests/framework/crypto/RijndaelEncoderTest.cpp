#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/crypto/RijndaelEncoder.h"
#include "tests/framework/crypto/OpenSslCli.h"

namespace vexa {
namespace {

namespace ossl = test::openssl;

constexpr const char* kStoredKey = "7E1F0B2C9D4A6E8F1B3C5D7E9F0A2B4C";

struct TextCase {
    const char* name;
    std::string utf8;
    std::string ansi;  // the same text in Windows-1252, written out by hand
};

std::vector<TextCase> textCases() {
    return {
        {"ascii", "Hello, World! 0123", "Hello, World! 0123"},
        {"umlauts", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE2\x80\x93 \xC3\x84pfel",
         "Gr\xFC\xDF" "e aus K\xF6ln \x96 \xC4pfel"},
        {"euro", "\xE2\x82\xAC 12,50", "\x80 12,50"},
        {"undefinedBytes", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D", "\x81\x8D\x8F\x90\x9D"},
        {"oneChar", "x", "x"},
        {"longerThanBlocks", std::string(70, 'a') + "\xC3\xA9" + std::string(40, 'Z'),
         std::string(70, 'a') + "\xE9" + std::string(40, 'Z')},
    };
}

// Expected text of the stored-secret encoder, computed by the openssl tool alone.
std::string expectedText(const std::string& key, const std::string& ansiPlain) {
    return ossl::base64(ossl::aesCfb8(key, ossl::ivOf(key), ansiPlain));
}

TEST(RijndaelEncoderTest, StoredSecretVectorsMatchReferenceCipher) {
    const std::string key = ossl::keyFromSha1(kStoredKey);
    TRijndaelEncoder defaultProducer(kStoredKey, nullptr);
    TRijndaelEncoder sha1Producer(kStoredKey, std::make_shared<TSHA1HashClassProducer>());
    for (const auto& c : textCases()) {
        SCOPED_TRACE(c.name);
        const std::string expected = expectedText(key, c.ansi);
        EXPECT_EQ(defaultProducer.Encode(c.utf8), expected);
        EXPECT_EQ(sha1Producer.Encode(c.utf8), expected);
        EXPECT_EQ(defaultProducer.Decode(expected), c.utf8);
    }
    const std::string one = defaultProducer.Encode("x");
    EXPECT_EQ(one.size(), 4u);
    EXPECT_EQ(one.substr(2), "==");
}

TEST(RijndaelEncoderTest, Sha256ProducerUsesAes256OnAnsiKeyText) {
    const std::string keyUtf8 = "Mein geheimer Schl\xC3\xBCssel \xE2\x82\xAC";
    const std::string key = ossl::keyFromSha256("Mein geheimer Schl\xFCssel \x80");
    TRijndaelEncoder encoder(keyUtf8, std::make_shared<TSHA256HashClassProducer>());
    for (const auto& c : textCases()) {
        SCOPED_TRACE(c.name);
        const std::string expected = expectedText(key, c.ansi);
        EXPECT_EQ(encoder.Encode(c.utf8), expected);
        EXPECT_EQ(encoder.Decode(expected), c.utf8);
    }
}

TEST(RijndaelEncoderTest, EmptyTextAndDeterminism) {
    TRijndaelEncoder encoder(kStoredKey);
    EXPECT_EQ(encoder.Encode(""), "");
    EXPECT_EQ(encoder.Decode(""), "");
    EXPECT_EQ(encoder.Encode("Passwort"), encoder.Encode("Passwort"));
    EXPECT_NE(encoder.Encode("Passwort"), TRijndaelEncoder("other key").Encode("Passwort"));
}

TEST(RijndaelEncoderTest, CharactersOutsideCodePageComeBackAsQuestionMarks) {
    TRijndaelEncoder encoder(kStoredKey);
    EXPECT_EQ(encoder.Decode(encoder.Encode("a\xE6\x97\xA5z\xF0\x9F\x98\x80")), "a?z?");
}

// Every byte value survives: a canonical Base64 text decodes to some text that encodes
// back to the very same Base64 text (the code page conversion is byte-transparent).
TEST(RijndaelEncoderTest, CanonicalCipherTextsRoundTripThroughDecode) {
    TRijndaelEncoder encoder(kStoredKey);
    std::mt19937 rng(4711);
    for (int i = 0; i < 20; ++i) {  // the openssl tool is slow; the local loop below covers more
        std::string bytes(rng() % 60 + 1, '\0');
        for (auto& b : bytes) b = static_cast<char>(rng());
        const std::string cipherText = ossl::base64(bytes);
        ASSERT_EQ(encoder.Encode(encoder.Decode(cipherText)), cipherText) << cipherText;
    }
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 2000; ++i) {
        std::string text(4 * (rng() % 20 + 1), 'A');
        for (auto& ch : text) ch = alphabet[rng() % 64];
        ASSERT_EQ(encoder.Encode(encoder.Decode(text)), text) << text;
    }
}

// Garbage of every kind decodes to some text without crashing or reading out of bounds
// (run under the sanitizer build as well).
TEST(RijndaelEncoderTest, DecodingGarbageNeverFails) {
    TRijndaelEncoder encoder(kStoredKey);
    std::mt19937 rng(1234);
    static const char base64ish[] = "ABCxyz019+/=====*-_ \r\n\x80\xC3\xA4\xFF";
    for (int i = 0; i < 5000; ++i) {
        std::string text(rng() % 41, '\0');
        if (i % 2 == 0) {
            for (auto& ch : text) ch = static_cast<char>(rng());
        } else {
            for (auto& ch : text) ch = base64ish[rng() % (sizeof base64ish - 1)];
        }
        std::string plain = encoder.Decode(text);
        EXPECT_LE(plain.size(), text.size() / 4 * 3 * 3) << i;  // a code page byte is at most 3 UTF-8 bytes
    }
}

TEST(RijndaelEncoderTest, OneEncoderServesSeveralThreads) {
    TRijndaelEncoder encoder(kStoredKey);
    const std::string expected = encoder.Encode("Kennwort \xC3\xA4\xC3\xB6\xC3\xBC");
    std::vector<std::thread> threads;
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (encoder.Encode("Kennwort \xC3\xA4\xC3\xB6\xC3\xBC") != expected) ++mismatches[t];
                if (encoder.Decode(expected) != "Kennwort \xC3\xA4\xC3\xB6\xC3\xBC") ++mismatches[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
}  // namespace vexa
