#pragma once
#include "framework/crypto/CustomCipherEncoder.h"

namespace vexa {

// The encoder of every stored secret: Rijndael (AES with a 128-bit block). With the
// default SHA-1 producer the key is AES-192 on the 20 digest bytes and 4 zero bytes;
// with SHA-256 it is AES-256 on the digest.
class TRijndaelEncoder : public TCustomCipherEncoder {
public:
    using TCustomCipherEncoder::TCustomCipherEncoder;
    const TCipherClass& GetCipherClass() const override { return RijndaelCipherClass(); }
};

}  // namespace vexa
