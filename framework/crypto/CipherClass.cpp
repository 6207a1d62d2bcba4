#include "framework/crypto/CipherClass.h"

#include <openssl/evp.h>

namespace vexa {

namespace {

class TRijndaelCipherClass final : public TCipherClass {
public:
    std::string_view Name() const override { return "Rijndael"; }
    std::size_t MaxKeySize() const override { return 256; }
    std::size_t BlockSize() const override { return 128; }
    std::size_t ScheduleKeySize(std::size_t keyBits) const override {
        if (keyBits == 0 || keyBits % 8 != 0 || keyBits > 256) return 0;
        if (keyBits <= 128) return 128;
        if (keyBits <= 192) return 192;
        return 256;
    }
    const evp_cipher_st* Ecb(std::size_t bits) const override {
        return bits == 128 ? EVP_aes_128_ecb() : bits == 192 ? EVP_aes_192_ecb() : bits == 256 ? EVP_aes_256_ecb() : nullptr;
    }
    const evp_cipher_st* Cfb8(std::size_t bits) const override {
        return bits == 128 ? EVP_aes_128_cfb8() : bits == 192 ? EVP_aes_192_cfb8() : bits == 256 ? EVP_aes_256_cfb8() : nullptr;
    }
};

}  // namespace

const TCipherClass& RijndaelCipherClass() {
    static const TRijndaelCipherClass c;
    return c;
}

}  // namespace vexa
