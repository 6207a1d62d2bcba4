#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

#include "framework/core/Guid.h"
#include "framework/crypto/CryptoExceptions.h"
#include "framework/crypto/RijndaelEncoder.h"
#include "tests/framework/crypto/OpenSslCli.h"
#include "tests/support/TempDir.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
namespace ossl = test::openssl;

constexpr const char* kKey = "7E1F0B2C9D4A6E8F1B3C5D7E9F0A2B4C";

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// Reference of the stream mode from openssl pieces: CBC over the full blocks from the
// initial vector (the encrypted zero block); a partial tail is XORed with the ECB
// encryption of the chain value, i.e. the last cipher block (or the vector itself).
std::string expectedStream(const std::string& key, const std::string& plain) {
    const std::string iv = ossl::ivOf(key);
    const std::size_t full = plain.size() / 16 * 16;
    std::string out = full ? ossl::aesCbcNoPad(key, iv, plain.substr(0, full)) : std::string();
    if (full < plain.size()) {
        const std::string chain = full ? out.substr(full - 16) : iv;
        const std::string pad = ossl::aesEcb(key, chain);
        for (std::size_t i = full; i < plain.size(); ++i) out += static_cast<char>(plain[i] ^ pad[i - full]);
    }
    return out;
}

using Calls = std::vector<std::pair<std::int64_t, std::int64_t>>;

TEST(StreamEncoderTest, MatchesReferenceAcrossChunksWithTail) {
    struct Case {
        std::size_t size;
        Calls progress;
    } cases[] = {
        {16484, {{16484, 8192}, {16484, 16384}, {16484, 16484}}},  // two chunks and 4 bytes
        {10, {{10, 10}}},                                           // tail only: vector as chain
        {32, {{32, 32}}},
        {0, {{0, 0}}},
    };
    for (const auto& producer : {std::shared_ptr<IHashClassProducer>(), std::shared_ptr<IHashClassProducer>(std::make_shared<TSHA256HashClassProducer>())}) {
        const std::string key = producer ? ossl::keyFromSha256(kKey) : ossl::keyFromSha1(kKey);
        TRijndaelEncoder encoder(kKey, producer);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.size);
            const std::string plain = randomBytes(c.size, static_cast<unsigned>(c.size));
            const std::string expected = expectedStream(key, plain);

            std::istringstream in(plain);
            std::ostringstream out;
            Calls calls;
            auto progress = [&calls](std::int64_t max, std::int64_t pos) { calls.emplace_back(max, pos); };
            EXPECT_EQ(encoder.EncodeStream(in, out, 0, progress), static_cast<std::int64_t>(c.size));
            EXPECT_TRUE(out.str() == expected);
            EXPECT_EQ(calls, c.progress);

            std::istringstream cin(expected);
            std::ostringstream back;
            EXPECT_EQ(encoder.DecodeStream(cin, back, -1), static_cast<std::int64_t>(c.size));
            EXPECT_TRUE(back.str() == plain);
        }
    }
}

TEST(StreamEncoderTest, ProcessesGivenSizeFromCurrentPosition) {
    TRijndaelEncoder encoder(kKey);
    const std::string plain = randomBytes(100, 7);
    std::istringstream in("HEAD" + plain + "TAIL");
    in.seekg(4);
    std::ostringstream out;
    EXPECT_EQ(encoder.EncodeStream(in, out, 100), 100);
    EXPECT_TRUE(out.str() == expectedStream(ossl::keyFromSha1(kKey), plain));

    // A size beyond the input's end processes what is there.
    std::istringstream shortIn(plain);
    std::ostringstream shortOut;
    EXPECT_EQ(encoder.EncodeStream(shortIn, shortOut, 5000), 100);
    EXPECT_TRUE(shortOut.str() == out.str());
}

class FileEncoderTest : public ::testing::Test {
protected:
    test::TempDir dir_{"vexa-crypto"};
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(dir_.path())) n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    }
};

TEST_F(FileEncoderTest, RoundTripMovesAsideUnderGuidNameAndReportsProgress) {
    TRijndaelEncoder encoder(kKey);
    const fs::path file = dir_ / "secret.txt";
    const std::string plain = randomBytes(20000, 3);
    test::writeFile(file, plain);

    Calls calls;
    std::vector<std::string> seen;
    encoder.EncodeFile(file.string(), [&](std::int64_t max, std::int64_t pos) {
        calls.emplace_back(max, pos);
        if (seen.empty()) seen = names();
    });
    EXPECT_EQ(calls, (Calls{{20000, 8192}, {20000, 16384}, {20000, 20000}}));
    ASSERT_EQ(seen.size(), 2u);  // the moved file "secret.{GUID}" beside the new one
    const std::string moved = seen[0] == "secret.txt" ? seen[1] : seen[0];
    EXPECT_EQ(moved.substr(0, 7), "secret.");
    EXPECT_TRUE(IsGUIDText(moved.substr(7))) << moved;
    EXPECT_EQ(names(), std::vector<std::string>{"secret.txt"});
    EXPECT_TRUE(test::readFile(file) == expectedStream(ossl::keyFromSha1(kKey), plain));

    encoder.DecodeFile(file.string());
    EXPECT_TRUE(test::readFile(file) == plain);
    EXPECT_EQ(names(), std::vector<std::string>{"secret.txt"});
}

TEST_F(FileEncoderTest, KeepsThePermissionBitsOfTheFile) {
    TRijndaelEncoder encoder(kKey);
    const fs::path file = dir_ / "private.txt";
    test::writeFile(file, "Kennwort");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    encoder.EncodeFile(file.string());
    encoder.DecodeFile(file.string());
    EXPECT_EQ(test::readFile(file), "Kennwort");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FileEncoderTest, FailureAfterTheMoveKeepsTheContent) {
    TRijndaelEncoder encoder(kKey);
    const fs::path file = dir_ / "data";
    const std::string plain = randomBytes(50000, 5);
    test::writeFile(file, plain);

    // A failing step in the middle of the work (here: the progress report).
    EXPECT_THROW(encoder.EncodeFile(file.string(), [](std::int64_t, std::int64_t pos) {
        if (pos >= 16384) throw std::runtime_error("cancelled");
    }),
                 std::runtime_error);
    EXPECT_TRUE(test::readFile(file) == plain);
    EXPECT_EQ(names(), std::vector<std::string>{"data"});

    // A write that fails: the file size limit stops the output after 10000 bytes.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    limited.rlim_cur = 10000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    bool failed = false;
    try {
        encoder.DecodeFile(file.string());
    } catch (const EStreamEncoderError&) {
        failed = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(test::readFile(file) == plain);
    EXPECT_EQ(names(), std::vector<std::string>{"data"});
}

TEST_F(FileEncoderTest, MissingFileFailsWithoutLeavingFiles) {
    TRijndaelEncoder encoder(kKey);
    try {
        encoder.EncodeFile((dir_ / "missing.bin").string());
        FAIL() << "no error";
    } catch (const EStreamEncoderError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"", 0), 0u) << e.what();
    }
    EXPECT_TRUE(names().empty());
}

}  // namespace
}  // namespace vexa
