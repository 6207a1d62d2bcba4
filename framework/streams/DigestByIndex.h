#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vexa {

// One running hash computation of the algorithms that the stream digest chooses by
// number:
//   0 HAVAL (256-bit, 5 passes)  1 MD4  2 MD5  3 RIPEMD-128  4 RIPEMD-160
//   5 SHA-1  6 SHA-256  7 SHA-384  8 SHA-512  9 Tiger (192-bit)
// Digest bytes are in the order the published test vectors print them (Tiger in the
// NESSIE order).
class TStreamDigest {
  public:
    virtual ~TStreamDigest() = default;
    virtual void Update(const void* data, std::size_t length) = 0;
    // The digest bytes; the object starts afresh afterwards.
    virtual std::string Final() = 0;
    // Digest size in bits.
    virtual int HashSize() const = 0;
};

constexpr int kFirstHashIndex = 0;
constexpr int kLastHashIndex = 9;

// A fresh computation for the hash number; null for a number outside 0..9.
std::unique_ptr<TStreamDigest> CreateStreamDigest(int hashIndex);

// Checks the algorithm against its published test vectors; false for an unknown number.
bool StreamDigestSelfTest(int hashIndex);

// Upper-case hexadecimal text of bytes, two digits per byte, no separators.
std::string BytesToHex(std::string_view bytes);

}  // namespace vexa
