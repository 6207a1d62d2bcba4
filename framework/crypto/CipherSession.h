#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/crypto/CipherClass.h"
#include "framework/crypto/HashClass.h"

struct evp_cipher_ctx_st;  // OpenSSL's EVP_CIPHER_CTX

namespace vexa {

// One cipher set up from a key text, for the length of one encoder operation:
// the key text (UTF-8) is converted to the ANSI code page and hashed, the digest is the
// key (cut to the cipher's largest key size, zero-padded to the schedule size), and the
// initial vector is the encryption of a zero block. The chain value of the block modes
// starts as that vector and carries on across calls. Key material is wiped on
// destruction. Raises ECipherException when the key cannot be set up.
class TCipherSession {
public:
    static constexpr std::size_t kBlock = 16;

    TCipherSession(const TCipherClass& cipher, const THashClass& hash, std::string_view keyText);
    ~TCipherSession();
    TCipherSession(const TCipherSession&) = delete;
    TCipherSession& operator=(const TCipherSession&) = delete;

    // 8-bit cipher feedback from the initial vector; output as long as the input.
    std::string EncryptCFB8(std::string_view bytes) const;
    std::string DecryptCFB8(std::string_view bytes) const;

    // Cipher-block chaining in place: full blocks chain through the chain value; a final
    // partial block is XORed with the encryption of the chain value (which then holds
    // that encryption). Meant for one final partial block per stream.
    void EncryptCBC(std::uint8_t* data, std::size_t size);
    void DecryptCBC(std::uint8_t* data, std::size_t size);

    const std::array<std::uint8_t, kBlock>& InitialVector() const { return iv_; }

private:
    struct CtxFree {
        void operator()(evp_cipher_ctx_st* ctx) const;
    };
    using Ctx = std::unique_ptr<evp_cipher_ctx_st, CtxFree>;

    Ctx newCtx(const evp_cipher_st* type, bool encrypt, const std::uint8_t* iv) const;
    void encryptBlock(const std::uint8_t* in, std::uint8_t* out);
    void decryptBlock(const std::uint8_t* in, std::uint8_t* out);
    void finishPartial(std::uint8_t* data, std::size_t size);
    std::string runCFB8(std::string_view bytes, bool encrypt) const;

    const TCipherClass& cipher_;
    std::size_t scheduleBits_ = 0;
    std::array<std::uint8_t, 32> key_{};
    std::array<std::uint8_t, kBlock> iv_{};
    std::array<std::uint8_t, kBlock> cv_{};
    Ctx ecbEncrypt_;
    Ctx ecbDecrypt_;
};

}  // namespace vexa
