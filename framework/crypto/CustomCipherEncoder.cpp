#include "framework/crypto/CustomCipherEncoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "framework/core/Guid.h"
#include "framework/crypto/Base64.h"
#include "framework/crypto/CipherSession.h"
#include "framework/crypto/CryptoExceptions.h"
#include "framework/crypto/SecureWipe.h"
#include "platform/text/CodePage.h"

namespace vexa {

namespace {

constexpr std::size_t kChunk = 8192;
constexpr std::size_t kFileBuffer = 32768;

// The size of a seekable input, -1 for one that cannot seek.
std::int64_t streamSize(std::istream& in) {
    auto pos = in.tellg();
    if (pos == std::streampos(-1)) return -1;
    in.seekg(0, std::ios::end);
    auto end = in.tellg();
    in.clear(in.rdstate() & ~std::ios::failbit);
    in.seekg(pos);
    return end == std::streampos(-1) ? -1 : static_cast<std::int64_t>(end);
}

// The name with its extension (from the last "." of the last path element) replaced.
std::string changeFileExt(const std::string& name, const std::string& ext) {
    std::size_t dot = name.find_last_of("./");
    if (dot == std::string::npos || name[dot] != '.') return name + ext;
    return name.substr(0, dot) + ext;
}

std::string fileError(const char* what, const std::string& name, int err) {
    return std::string("Cannot ") + what + " file \"" + name + "\". " + std::strerror(err);
}

}  // namespace

TCustomCipherEncoder::TCustomCipherEncoder(std::string key, std::shared_ptr<IHashClassProducer> hashClassProducer)
    : fKey(std::move(key)), fHashClassProducer(std::move(hashClassProducer)) {
    if (!fHashClassProducer) fHashClassProducer = std::make_shared<TSHA1HashClassProducer>();
}

std::string TCustomCipherEncoder::Encode(const std::string& source) {
    std::string ansi = platform::utf8ToAnsi(source);
    if (ansi.empty()) return {};
    TCipherSession cipher(GetCipherClass(), fHashClassProducer->GetHashClass(), fKey);
    std::string text = Base64EncodeStr(cipher.EncryptCFB8(ansi));
    SecureWipe(ansi);
    return platform::ansiToUtf8(text);
}

std::string TCustomCipherEncoder::Decode(const std::string& source) {
    std::string bytes = Base64DecodeStr(platform::utf8ToAnsi(source));
    if (bytes.empty()) return {};
    TCipherSession cipher(GetCipherClass(), fHashClassProducer->GetHashClass(), fKey);
    std::string plain = cipher.DecryptCFB8(bytes);
    std::string text = platform::ansiToUtf8(plain);
    SecureWipe(plain);
    return text;
}

std::int64_t TCustomCipherEncoder::runStream(bool encrypt, std::istream& in, std::ostream& out, std::int64_t size,
                                             const TStreamEncoderProgressProc& progress) {
    TCipherSession cipher(GetCipherClass(), fHashClassProducer->GetHashClass(), fKey);
    const std::int64_t inputSize = streamSize(in);
    const bool toEnd = size <= 0 && inputSize < 0;  // an input that cannot tell its size
    if (size <= 0) size = inputSize;

    std::vector<std::uint8_t> buffer(kChunk);
    std::int64_t done = 0;
    while (toEnd || done < size) {
        std::size_t want = toEnd ? kChunk : static_cast<std::size_t>(std::min<std::int64_t>(kChunk, size - done));
        in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(want));
        if (in.bad()) throw EStreamEncoderError("Stream read error");
        std::size_t got = static_cast<std::size_t>(in.gcount());
        if (encrypt)
            cipher.EncryptCBC(buffer.data(), got);
        else
            cipher.DecryptCBC(buffer.data(), got);
        out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(got));
        if (!out) throw EStreamEncoderError("Stream write error");
        done += static_cast<std::int64_t>(got);
        if (got < want) break;  // end of the input
        if (got == kChunk && progress) progress(inputSize >= 0 ? inputSize : done, done);
    }
    OPENSSL_cleanse(buffer.data(), buffer.size());
    if (progress) {
        std::int64_t max = inputSize >= 0 ? inputSize : done;
        progress(max, max);
    }
    return done;
}

std::int64_t TCustomCipherEncoder::EncodeStream(std::istream& in, std::ostream& out, std::int64_t size,
                                                const TStreamEncoderProgressProc& progress) {
    return runStream(true, in, out, size, progress);
}

std::int64_t TCustomCipherEncoder::DecodeStream(std::istream& in, std::ostream& out, std::int64_t size,
                                                const TStreamEncoderProgressProc& progress) {
    return runStream(false, in, out, size, progress);
}

void TCustomCipherEncoder::runFile(bool encrypt, const std::string& fileName, const TStreamEncoderProgressProc& progress) {
    const std::string moved = changeFileExt(fileName, "." + NewGuidText());
    if (::rename(fileName.c_str(), moved.c_str()) != 0) throw EStreamEncoderError(fileError("open", moved, errno));

    // From here on the content lives only under the moved name: it goes back on failure.
    bool created = false;
    try {
        std::vector<char> inBuffer(kFileBuffer), outBuffer(kFileBuffer);
        std::ifstream in;
        in.rdbuf()->pubsetbuf(inBuffer.data(), static_cast<std::streamsize>(inBuffer.size()));
        in.open(moved, std::ios::binary);
        if (!in) throw EStreamEncoderError(fileError("open", moved, errno));

        // The new file keeps the original's permission bits: a decoded secret must not
        // become readable by others just because the umask is wider.
        struct stat original {};
        const mode_t mode = ::stat(moved.c_str(), &original) == 0 ? (original.st_mode & 07777) : 0600;
        int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) throw EStreamEncoderError(fileError("create", fileName, errno));
        ::fchmod(fd, mode);
        ::close(fd);
        created = true;
        std::ofstream out;
        out.rdbuf()->pubsetbuf(outBuffer.data(), static_cast<std::streamsize>(outBuffer.size()));
        out.open(fileName, std::ios::binary | std::ios::trunc);
        if (!out) throw EStreamEncoderError(fileError("create", fileName, errno));

        runStream(encrypt, in, out, 0, progress);
        out.close();
        if (out.fail()) throw EStreamEncoderError("Stream write error");
    } catch (...) {
        if (created) ::unlink(fileName.c_str());
        // Never replaces a file that someone else put under the name meanwhile; the
        // content then stays under the moved name.
        ::renameat2(AT_FDCWD, moved.c_str(), AT_FDCWD, fileName.c_str(), RENAME_NOREPLACE);
        throw;
    }
    ::unlink(moved.c_str());
}

void TCustomCipherEncoder::EncodeFile(const std::string& fileName, const TStreamEncoderProgressProc& progress) {
    runFile(true, fileName, progress);
}

void TCustomCipherEncoder::DecodeFile(const std::string& fileName, const TStreamEncoderProgressProc& progress) {
    runFile(false, fileName, progress);
}

}  // namespace vexa
