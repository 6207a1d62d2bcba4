#pragma once
#include <string>
#include <vector>

namespace vexa::test {

// Reference values from the openssl command-line tool, computed apart from our code.
// All arguments and results are raw bytes; keys of 24 bytes select AES-192, of 32 AES-256.
namespace openssl {

std::string run(const std::vector<std::string>& args, const std::string& input);
std::string hex(const std::string& bytes);

std::string sha1(const std::string& bytes);
std::string sha256(const std::string& bytes);
std::string aesEcb(const std::string& key, const std::string& blocks);
std::string aesCbcNoPad(const std::string& key, const std::string& iv, const std::string& blocks);
std::string aesCfb8(const std::string& key, const std::string& iv, const std::string& bytes);
std::string base64(const std::string& bytes);

// The stored-secret cipher key of a key text: SHA-1 digest and four zero bytes
// (AES-192), or the SHA-256 digest (AES-256). The text is already in ANSI bytes.
std::string keyFromSha1(const std::string& ansiKeyText);
std::string keyFromSha256(const std::string& ansiKeyText);
// The initial vector: the encryption of a zero block.
std::string ivOf(const std::string& key);

}  // namespace openssl
}  // namespace vexa::test
