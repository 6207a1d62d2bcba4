#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "framework/streams/CompressStream.h"
#include "framework/streams/FileStream.h"
#include "tests/support/TempDir.h"

namespace vexa {
namespace {

std::string inflateAll(const std::string& compressed, std::size_t expectedSize) {
    std::string out(expectedSize, '\0');
    uLongf outLen = static_cast<uLongf>(out.size());
    EXPECT_EQ(
        uncompress(reinterpret_cast<Bytef*>(out.data()), &outLen,
                   reinterpret_cast<const Bytef*>(compressed.data()), static_cast<uLong>(compressed.size())),
        Z_OK);
    out.resize(outLen);
    return out;
}

TEST(CompressStreamTest, EmptyStreamGivesTheZlibFormOfEmptyInput) {
    TMemoryStream s;
    std::vector<double> calls;
    CompressStreamInPlace(s, [&](double f) { calls.push_back(f); });
    EXPECT_EQ(s.Bytes(), std::string("\x78\x9C\x03\x00\x00\x00\x00\x01", 8));
    EXPECT_EQ(calls, std::vector<double>{0.0});
    EXPECT_EQ(s.Position(), s.Size());
}

TEST(CompressStreamTest, FileRoundTripsWithRisingProgress) {
    test::TempDir dir;
    // Random bytes (do not compress, so many output buffers fill) then text that does.
    std::string data(3 * 1024 * 1024, '\0');
    std::mt19937 rng(42);
    for (std::size_t i = 0; i < data.size() / 2; ++i) data[i] = static_cast<char>(rng());
    for (std::size_t i = data.size() / 2; i < data.size(); ++i) data[i] = "VEXA mail "[i % 10];

    const std::string file = (dir / "data.bin").string();
    TFileStream s(file, TFileMode::fmCreate);
    s.WriteBytes(data);
    s.SetPosition(12345);

    std::vector<double> calls;
    CompressStreamInPlace(s, [&](double f) { calls.push_back(f); });

    ASSERT_GT(calls.size(), 3u);
    EXPECT_EQ(calls.back(), 0.0);
    for (std::size_t i = 1; i + 1 < calls.size(); ++i) {
        EXPECT_GE(calls[i], calls[i - 1]);
        EXPECT_GT(calls[i], 0.0);
        EXPECT_LE(calls[i], 1.0);
    }
    const std::int64_t size = s.Size();
    EXPECT_LT(size, static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(s.Position(), size);
    EXPECT_EQ(static_cast<std::int64_t>(test::readFile(file).size()), size);  // the file shrank

    s.SetPosition(0);
    std::string compressed(static_cast<std::size_t>(size), '\0');
    s.ReadBuffer(compressed.data(), size);
    EXPECT_EQ(static_cast<unsigned char>(compressed[0]), 0x78);
    EXPECT_EQ(inflateAll(compressed, data.size()), data);
}

TEST(CompressStreamTest, WorksWithoutProgress) {
    TMemoryStream s(std::string(100000, 'x'));
    CompressStreamInPlace(s, {});
    EXPECT_EQ(inflateAll(s.Bytes(), 100000), std::string(100000, 'x'));
}

}  // namespace
}  // namespace vexa
