#include "framework/crypto/HashClass.h"

#include <openssl/evp.h>

#include "framework/crypto/CryptoExceptions.h"

namespace vexa {

namespace {

class TEvpHashClass final : public THashClass {
public:
    TEvpHashClass(std::string_view name, const EVP_MD* (*md)(), std::size_t bits)
        : name_(name), md_(md), bits_(bits) {}
    std::string_view Name() const override { return name_; }
    std::size_t DigestSize() const override { return bits_; }
    void Digest(std::string_view data, std::uint8_t* out) const override {
        unsigned int len = 0;
        if (EVP_Digest(data.data(), data.size(), out, &len, md_(), nullptr) != 1 || len * 8 != bits_)
            throw ECipherException("Hash " + std::string(name_) + " failed");
    }

private:
    std::string_view name_;
    const EVP_MD* (*md_)();
    std::size_t bits_;
};

}  // namespace

const THashClass& Sha1HashClass() {
    static const TEvpHashClass h("SHA1", &EVP_sha1, 160);
    return h;
}

const THashClass& Sha256HashClass() {
    static const TEvpHashClass h("SHA256", &EVP_sha256, 256);
    return h;
}

}  // namespace vexa
