#include "framework/streams/DigestByIndex.h"

#include <gcrypt.h>
#include <openssl/evp.h>

#include <mutex>

#include "framework/core/Exception.h"
#include "framework/streams/HavalHash.h"
#include "framework/streams/Ripemd128Hash.h"

namespace vexa {

namespace {

class TEvpDigest final : public TStreamDigest {
  public:
    TEvpDigest(const EVP_MD* md) : md_(md), ctx_(EVP_MD_CTX_new()) {
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), md_, nullptr) != 1)
            throw Exception("Hash initialisation failed");
    }
    void Update(const void* data, std::size_t length) override {
        if (EVP_DigestUpdate(ctx_.get(), data, length) != 1) throw Exception("Hash update failed");
    }
    std::string Final() override {
        std::string out(static_cast<std::size_t>(EVP_MD_get_size(md_)), '\0');
        unsigned int len = 0;
        if (EVP_DigestFinal_ex(ctx_.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1 ||
            EVP_DigestInit_ex(ctx_.get(), md_, nullptr) != 1)
            throw Exception("Hash finalisation failed");
        out.resize(len);
        return out;
    }
    int HashSize() const override { return EVP_MD_get_size(md_) * 8; }

  private:
    struct Free {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    const EVP_MD* md_;
    std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

void initGcrypt() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            gcry_check_version(nullptr);
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
    });
}

class TGcryptDigest final : public TStreamDigest {
  public:
    explicit TGcryptDigest(int algo) : algo_(algo) {
        initGcrypt();
        if (gcry_md_open(&handle_, algo_, 0) != 0) throw Exception("Hash initialisation failed");
    }
    ~TGcryptDigest() override { gcry_md_close(handle_); }
    TGcryptDigest(const TGcryptDigest&) = delete;
    TGcryptDigest& operator=(const TGcryptDigest&) = delete;

    void Update(const void* data, std::size_t length) override { gcry_md_write(handle_, data, length); }
    std::string Final() override {
        const unsigned char* p = gcry_md_read(handle_, algo_);
        std::string out(reinterpret_cast<const char*>(p), gcry_md_get_algo_dlen(algo_));
        gcry_md_reset(handle_);
        return out;
    }
    int HashSize() const override { return static_cast<int>(gcry_md_get_algo_dlen(algo_)) * 8; }

  private:
    int algo_;
    gcry_md_hd_t handle_ = nullptr;
};

template <typename Impl, int Bits>
class TOwnDigest final : public TStreamDigest {
  public:
    void Update(const void* data, std::size_t length) override { impl_.Update(data, length); }
    std::string Final() override {
        const auto d = impl_.Final();
        return std::string(reinterpret_cast<const char*>(d.data()), d.size());
    }
    int HashSize() const override { return Bits; }

  private:
    Impl impl_;
};

struct TVector {
    std::string_view input;
    std::string_view hex;
};

// Published test vectors per hash number: two inputs each.
const TVector kSelfTest[10][2] = {
    {{"", "BE417BB4DD5CFB76C7126F4F8EEB1553A449039307B1A3CD451DBFDC0FBBE330"},
     {"The quick brown fox jumps over the lazy dog",
      "B89C551CDFE2E06DBD4CEA2BE1BC7D557416C58EBB4D07CBC94E49F710C55BE4"}},
    {{"", "31D6CFE0D16AE931B73C59D7E0C089C0"}, {"abc", "A448017AAF21D8525FC10AE87AA6729D"}},
    {{"", "D41D8CD98F00B204E9800998ECF8427E"}, {"abc", "900150983CD24FB0D6963F7D28E17F72"}},
    {{"", "CDF26213A150DC3ECB610F18F6B38B46"}, {"abc", "C14A12199C66E4BA84636B0F69144C77"}},
    {{"", "9C1185A5C5E9FC54612808977EE8F548B2258D31"}, {"abc", "8EB208F7E05D987A9B044A8E98C6B087F15A0BFC"}},
    {{"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"}, {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"}},
    {{"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
     {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"}},
    {{"", "38B060A751AC96384CD9327EB1B1E36A21FDB71114BE07434C0CC7BF63F6E1DA274EDEBFE76F65FBD51AD2F14898B95B"},
     {"abc",
      "CB00753F45A35E8BB5A03D699AC65007272C32AB0EDED1631A8B605A43FF5BED8086072BA1E7CC2358BAECA134C825A7"}},
    {{"",
      "CF83E1357EEFB8BDF1542850D66D8007D620E4050B5715DC83F4A921D36CE9CE47D0D13C5D85F2B0FF8318D2877EEC2F63B931"
      "BD47417A81A538327AF927DA3E"},
     {"abc",
      "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3FEEBBD454D44"
      "23643CE80E2A9AC94FA54CA49F"}},
    {{"", "3293AC630C13F0245F92BBB1766E16167A4E58492DDE73F3"},
     {"abc", "2AAB1484E8C158F2BFB8C5FF41B57A525129131C957B5F93"}},
};

}  // namespace

std::unique_ptr<TStreamDigest> CreateStreamDigest(int hashIndex) {
    switch (hashIndex) {
        case 0:
            return std::make_unique<TOwnDigest<THaval256Pass5, 256>>();
        case 1:
            return std::make_unique<TGcryptDigest>(GCRY_MD_MD4);
        case 2:
            return std::make_unique<TEvpDigest>(EVP_md5());
        case 3:
            return std::make_unique<TOwnDigest<TRipemd128, 128>>();
        case 4:
            return std::make_unique<TGcryptDigest>(GCRY_MD_RMD160);
        case 5:
            return std::make_unique<TEvpDigest>(EVP_sha1());
        case 6:
            return std::make_unique<TEvpDigest>(EVP_sha256());
        case 7:
            return std::make_unique<TEvpDigest>(EVP_sha384());
        case 8:
            return std::make_unique<TEvpDigest>(EVP_sha512());
        case 9:
            return std::make_unique<TGcryptDigest>(GCRY_MD_TIGER1);
        default:
            return nullptr;
    }
}

bool StreamDigestSelfTest(int hashIndex) {
    if (hashIndex < kFirstHashIndex || hashIndex > kLastHashIndex) return false;
    try {
        auto digest = CreateStreamDigest(hashIndex);
        for (const TVector& v : kSelfTest[hashIndex]) {
            digest->Update(v.input.data(), v.input.size());
            if (BytesToHex(digest->Final()) != v.hex) return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string BytesToHex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

}  // namespace vexa
