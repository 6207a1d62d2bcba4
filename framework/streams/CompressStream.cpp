#include "framework/streams/CompressStream.h"

#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vexa {

namespace {

constexpr std::size_t kOutputBufferSize = 0x10000;

// A zlib compression stream writing into a target stream; notifies after every full
// output buffer it passes on.
class TZCompressionStream {
  public:
    TZCompressionStream(TStream& target, std::function<void()> onProgress)
        : target_(target), onProgress_(std::move(onProgress)), out_(kOutputBufferSize) {
        if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw ECompressionError("Compression error");
        resetOutput();
    }
    ~TZCompressionStream() { deflateEnd(&z_); }
    TZCompressionStream(const TZCompressionStream&) = delete;
    TZCompressionStream& operator=(const TZCompressionStream&) = delete;

    void Write(const void* data, std::size_t length) {
        z_.next_in = static_cast<Bytef*>(const_cast<void*>(data));
        z_.avail_in = static_cast<uInt>(length);
        while (z_.avail_in > 0) {
            check(deflate(&z_, Z_NO_FLUSH));
            if (z_.avail_out == 0) {
                target_.WriteBuffer(out_.data(), static_cast<std::int64_t>(out_.size()));
                resetOutput();
                if (onProgress_) onProgress_();
            }
        }
    }

    // Writes the rest of the compressed data.
    void Finish() {
        int rc = Z_OK;
        do {
            rc = deflate(&z_, Z_FINISH);
            check(rc);
            const std::size_t produced = out_.size() - z_.avail_out;
            target_.WriteBuffer(out_.data(), static_cast<std::int64_t>(produced));
            resetOutput();
        } while (rc != Z_STREAM_END);
    }

  private:
    void resetOutput() {
        z_.next_out = out_.data();
        z_.avail_out = static_cast<uInt>(out_.size());
    }
    void check(int rc) {
        if (rc == Z_STREAM_ERROR || rc == Z_MEM_ERROR || rc == Z_DATA_ERROR)
            throw ECompressionError(std::string("Compression error") +
                                    (z_.msg ? std::string(": ") + z_.msg : ""));
    }

    TStream& target_;
    std::function<void()> onProgress_;
    std::vector<Bytef> out_;
    z_stream z_{};
};

}  // namespace

void TZipProgressHandler::DoProgress() {
    if (!progress_) return;
    const std::int64_t size = source_.Size();
    progress_(size > 0 ? static_cast<double>(source_.Position()) / static_cast<double>(size) : 0.0);
}

void CompressStreamInPlace(TStream& S, const TZipProgress& Progress) {
    S.SetPosition(0);
    TMemoryStream M;
    {
        TZipProgressHandler relay(Progress, S);
        TZCompressionStream zip(M, [&relay] { relay.DoProgress(); });
        const std::int64_t size = S.Size();
        std::vector<char> buffer(
            static_cast<std::size_t>(std::min<std::int64_t>(size, TStream::CopyBlockSize)));
        for (std::int64_t done = 0; done < size;) {
            const std::int64_t n = std::min(size - done, TStream::CopyBlockSize);
            S.ReadBuffer(buffer.data(), n);
            zip.Write(buffer.data(), static_cast<std::size_t>(n));
            done += n;
        }
        if (Progress) Progress(0.0);
        zip.Finish();
    }
    S.SetSize(M.Size());
    S.SetPosition(0);
    M.SetPosition(0);
    if (M.Size() > 0) S.CopyFrom(M, M.Size());
}

}  // namespace vexa
