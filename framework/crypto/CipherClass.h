#pragma once
#include <cstddef>
#include <string_view>

struct evp_cipher_st;  // OpenSSL's EVP_CIPHER

namespace vexa {

// A block cipher the cipher encoders can run, described by its key sizes and the
// OpenSSL primitives for a key size. The instances are immutable process-wide objects.
class TCipherClass {
public:
    virtual ~TCipherClass() = default;
    virtual std::string_view Name() const = 0;
    // Largest key size in bits.
    virtual std::size_t MaxKeySize() const = 0;
    // Block size in bits.
    virtual std::size_t BlockSize() const = 0;
    // The key size (bits) the key schedule runs with for a key of `keyBits`: the key
    // bytes are padded with zeros up to it. 0 when the cipher does not take such a key.
    virtual std::size_t ScheduleKeySize(std::size_t keyBits) const = 0;
    // OpenSSL cipher objects for a schedule key size: single blocks, and 8-bit CFB.
    virtual const evp_cipher_st* Ecb(std::size_t scheduleBits) const = 0;
    virtual const evp_cipher_st* Cfb8(std::size_t scheduleBits) const = 0;
};

// Rijndael with a 128-bit block (AES): keys up to 256 bits; up to 128 bits run as
// AES-128, up to 192 as AES-192, more as AES-256.
const TCipherClass& RijndaelCipherClass();

}  // namespace vexa
