#pragma once
#include <openssl/crypto.h>

#include <string>

namespace vexa {

// Overwrites a buffer that held secret or key-derived bytes; not optimised away.
inline void SecureWipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

}  // namespace vexa
