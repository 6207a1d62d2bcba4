#include "framework/crypto/CipherSession.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <vector>

#include "framework/crypto/CryptoExceptions.h"
#include "platform/text/CodePage.h"

namespace vexa {

namespace {

// Wipes a buffer of key-derived bytes when it goes out of scope.
template <typename Buffer>
struct Wipe {
    Buffer& b;
    ~Wipe() {
        if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
    }
};

}  // namespace

void TCipherSession::CtxFree::operator()(evp_cipher_ctx_st* ctx) const { EVP_CIPHER_CTX_free(ctx); }

TCipherSession::TCipherSession(const TCipherClass& cipher, const THashClass& hash, std::string_view keyText)
    : cipher_(cipher) {
    if (cipher.BlockSize() != kBlock * 8) throw ECipherException("Block size not supported");
    std::string ansiKey = platform::utf8ToAnsi(keyText);
    Wipe<std::string> wipeKeyText{ansiKey};
    std::vector<std::uint8_t> digest(hash.DigestSize() / 8);
    Wipe<std::vector<std::uint8_t>> wipeDigest{digest};
    hash.Digest(ansiKey, digest.data());

    std::size_t keyBits = std::min(cipher.MaxKeySize(), hash.DigestSize());
    scheduleBits_ = cipher.ScheduleKeySize(keyBits);
    if (scheduleBits_ == 0 || scheduleBits_ / 8 > key_.size() || cipher.Ecb(scheduleBits_) == nullptr)
        throw ECipherException("Invalid key size");
    std::copy(digest.begin(), digest.begin() + static_cast<std::ptrdiff_t>(keyBits / 8), key_.begin());
    try {
        ecbEncrypt_ = newCtx(cipher.Ecb(scheduleBits_), true, nullptr);
        ecbDecrypt_ = newCtx(cipher.Ecb(scheduleBits_), false, nullptr);
        std::array<std::uint8_t, kBlock> zero{};
        encryptBlock(zero.data(), iv_.data());
        cv_ = iv_;
    } catch (...) {
        OPENSSL_cleanse(key_.data(), key_.size());  // no destructor runs for a failed set-up
        throw;
    }
}

TCipherSession::~TCipherSession() {
    OPENSSL_cleanse(key_.data(), key_.size());
    OPENSSL_cleanse(iv_.data(), iv_.size());
    OPENSSL_cleanse(cv_.data(), cv_.size());
}

TCipherSession::Ctx TCipherSession::newCtx(const evp_cipher_st* type, bool encrypt, const std::uint8_t* iv) const {
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), type, nullptr, key_.data(), iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        throw ECipherException("Cipher not initialized");
    return ctx;
}

void TCipherSession::encryptBlock(const std::uint8_t* in, std::uint8_t* out) {
    int len = 0;
    if (EVP_EncryptUpdate(ecbEncrypt_.get(), out, &len, in, kBlock) != 1 || len != kBlock)
        throw ECipherException("Block encryption failed");
}

void TCipherSession::decryptBlock(const std::uint8_t* in, std::uint8_t* out) {
    int len = 0;
    if (EVP_DecryptUpdate(ecbDecrypt_.get(), out, &len, in, kBlock) != 1 || len != kBlock)
        throw ECipherException("Block decryption failed");
}

std::string TCipherSession::runCFB8(std::string_view bytes, bool encrypt) const {
    std::string out(bytes.size(), '\0');
    if (bytes.empty()) return out;
    Ctx ctx = newCtx(cipher_.Cfb8(scheduleBits_), encrypt, iv_.data());
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t done = 0;
    while (done < bytes.size()) {
        int step = static_cast<int>(std::min<std::size_t>(bytes.size() - done, INT_MAX / 2));
        int len = 0;
        if (EVP_CipherUpdate(ctx.get(), dst + done, &len, src + done, step) != 1 || len != step)
            throw ECipherException("Cipher feedback failed");
        done += static_cast<std::size_t>(step);
    }
    return out;
}

std::string TCipherSession::EncryptCFB8(std::string_view bytes) const { return runCFB8(bytes, true); }
std::string TCipherSession::DecryptCFB8(std::string_view bytes) const { return runCFB8(bytes, false); }

void TCipherSession::finishPartial(std::uint8_t* data, std::size_t size) {
    encryptBlock(cv_.data(), cv_.data());
    for (std::size_t i = 0; i < size; ++i) data[i] ^= cv_[i];
}

void TCipherSession::EncryptCBC(std::uint8_t* data, std::size_t size) {
    std::size_t full = size / kBlock * kBlock;
    for (std::size_t off = 0; off < full; off += kBlock) {
        std::uint8_t* block = data + off;
        for (std::size_t i = 0; i < kBlock; ++i) block[i] ^= cv_[i];
        encryptBlock(block, block);
        std::copy(block, block + kBlock, cv_.begin());
    }
    if (size % kBlock != 0) finishPartial(data + full, size % kBlock);
}

void TCipherSession::DecryptCBC(std::uint8_t* data, std::size_t size) {
    std::size_t full = size / kBlock * kBlock;
    std::array<std::uint8_t, kBlock> cipherBlock;
    for (std::size_t off = 0; off < full; off += kBlock) {
        std::uint8_t* block = data + off;
        std::copy(block, block + kBlock, cipherBlock.begin());
        decryptBlock(block, block);
        for (std::size_t i = 0; i < kBlock; ++i) block[i] ^= cv_[i];
        cv_ = cipherBlock;
    }
    if (size % kBlock != 0) finishPartial(data + full, size % kBlock);
}

}  // namespace vexa
