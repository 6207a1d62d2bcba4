#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "framework/crypto/CipherClass.h"
#include "framework/crypto/HashClassProducer.h"
#include "framework/crypto/PasswordEncoder.h"
#include "framework/crypto/StreamEncoder.h"

namespace vexa {

// Encoder base over a block cipher and a key text. Every operation sets up a cipher of
// its own from the key text (hashed by the producer's hash) and wipes it afterwards, so
// one encoder may serve several threads.
//
// Texts (Encode/Decode): ANSI code page bytes, 8-bit CFB from the initial vector, Base64.
// Streams and files: chunks of 8192 bytes in CBC that continues across chunks; a final
// partial block is XORed with the encryption of the chain value (length-keeping).
class TCustomCipherEncoder : public IStreamEncoder, public IPasswordEncoder {
public:
    // An empty producer stands for SHA-1.
    TCustomCipherEncoder(std::string key, std::shared_ptr<IHashClassProducer> hashClassProducer = nullptr);

    virtual const TCipherClass& GetCipherClass() const = 0;

    const std::string& Key() const { return fKey; }
    const std::shared_ptr<IHashClassProducer>& HashClassProducer() const { return fHashClassProducer; }

    // IPasswordEncoder. The empty text gives the empty text. Characters the ANSI code
    // page lacks are encrypted as "?". Decoding a text that is no encoding under this
    // key gives unreadable text, never an error.
    std::string Encode(const std::string& source) override;
    std::string Decode(const std::string& source) override;

    // IStreamEncoder. The progress callback gets (input size, bytes done) after every
    // full chunk and (input size, input size) at the end; an exception it raises ends
    // the operation.
    std::int64_t EncodeStream(std::istream& in, std::ostream& out, std::int64_t size,
                              const TStreamEncoderProgressProc& progress = {}) override;
    std::int64_t DecodeStream(std::istream& in, std::ostream& out, std::int64_t size,
                              const TStreamEncoderProgressProc& progress = {}) override;
    // The file is moved aside (its extension replaced by "." and a new GUID), the result
    // is written under the file's name, and the moved file is deleted only after
    // success; on failure the partial result is removed and the moved file put back.
    void EncodeFile(const std::string& fileName, const TStreamEncoderProgressProc& progress = {}) override;
    void DecodeFile(const std::string& fileName, const TStreamEncoderProgressProc& progress = {}) override;

private:
    std::int64_t runStream(bool encrypt, std::istream& in, std::ostream& out, std::int64_t size,
                           const TStreamEncoderProgressProc& progress);
    void runFile(bool encrypt, const std::string& fileName, const TStreamEncoderProgressProc& progress);

    std::string fKey;
    std::shared_ptr<IHashClassProducer> fHashClassProducer;
};

}  // namespace vexa
