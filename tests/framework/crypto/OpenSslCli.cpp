#include "tests/framework/crypto/OpenSslCli.h"

#include <stdexcept>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace vexa::test::openssl {

namespace {

std::string aesName(const std::string& key, const char* mode) {
    if (key.size() != 24 && key.size() != 32) throw std::runtime_error("unexpected key size");
    return std::string("-aes-") + (key.size() == 24 ? "192" : "256") + "-" + mode;
}

}  // namespace

std::string run(const std::vector<std::string>& args, const std::string& input) {
    TempDir dir("vexa-openssl");
    auto in = dir / "in";
    auto out = dir / "out";
    writeFile(in, input);
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (args.front() == "dgst")  // takes its input file as an operand
        argv.insert(argv.end(), {"-out", out.string(), in.string()});
    else
        argv.insert(argv.end(), {"-in", in.string(), "-out", out.string()});
    CommandResult r = runCommand(argv);
    if (r.exitCode != 0) throw std::runtime_error("openssl failed: " + r.output);
    return readFile(out);
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

std::string sha1(const std::string& bytes) { return run({"dgst", "-sha1", "-binary"}, bytes); }
std::string sha256(const std::string& bytes) { return run({"dgst", "-sha256", "-binary"}, bytes); }

std::string aesEcb(const std::string& key, const std::string& blocks) {
    return run({"enc", aesName(key, "ecb"), "-nopad", "-K", hex(key)}, blocks);
}

std::string aesCbcNoPad(const std::string& key, const std::string& iv, const std::string& blocks) {
    return run({"enc", aesName(key, "cbc"), "-nopad", "-K", hex(key), "-iv", hex(iv)}, blocks);
}

std::string aesCfb8(const std::string& key, const std::string& iv, const std::string& bytes) {
    return run({"enc", aesName(key, "cfb8"), "-K", hex(key), "-iv", hex(iv)}, bytes);
}

std::string base64(const std::string& bytes) { return run({"base64", "-A"}, bytes); }

std::string keyFromSha1(const std::string& ansiKeyText) { return sha1(ansiKeyText) + std::string(4, '\0'); }
std::string keyFromSha256(const std::string& ansiKeyText) { return sha256(ansiKeyText); }
std::string ivOf(const std::string& key) { return aesEcb(key, std::string(16, '\0')); }

}  // namespace vexa::test::openssl
