#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vexa {

// A hash algorithm the cipher set-up uses to turn a key text into key bytes. The
// instances are immutable process-wide objects (Sha1HashClass(), Sha256HashClass()).
class THashClass {
public:
    virtual ~THashClass() = default;
    virtual std::string_view Name() const = 0;
    // Digest size in bits.
    virtual std::size_t DigestSize() const = 0;
    // Writes the DigestSize()/8 digest bytes of `data` to `out`.
    virtual void Digest(std::string_view data, std::uint8_t* out) const = 0;
};

const THashClass& Sha1HashClass();    // SHA-1, 160 bits
const THashClass& Sha256HashClass();  // SHA-256, 256 bits

}  // namespace vexa
