#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/core/Exception.h"

namespace vexa {

// Raised by the streams: a short ReadBuffer ("Stream read error"), a short WriteBuffer
// ("Stream write error"), a failed seek or resize.
class EStreamError : public Exception {
  public:
    using Exception::Exception;
};
class EReadError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// The run time's byte stream: a position within a sized sequence of bytes. Read and
// Write transfer at most the count given and report how many bytes they moved;
// ReadBuffer and WriteBuffer insist on the whole count.
class TStream {
  public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    // The new position; a position before 0 raises EStreamError. Positions past the
    // end are allowed (a later write fills the gap with zero bytes).
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    // Cuts or extends (with zero bytes) the content; the position is kept unless it
    // lies past the new end, then it moves to the end.
    virtual void SetSize(std::int64_t newSize) = 0;

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
    virtual std::int64_t Size();

    void ReadBuffer(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);
    void WriteBytes(std::string_view bytes) {
        WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }

    // Copies count bytes from source's position (count 0: the whole source from 0) in
    // blocks of 1 MiB; returns the number copied.
    std::int64_t CopyFrom(TStream& source, std::int64_t count);

    // The size of the blocks that copies between streams use.
    static constexpr std::int64_t CopyBlockSize = 0x100000;
};

// A stream in memory.
class TMemoryStream : public TStream {
  public:
    TMemoryStream() = default;
    // Holds the bytes, position 0.
    explicit TMemoryStream(std::string_view bytes) : data_(bytes) {}

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t newSize) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }

    void Clear() {
        data_.clear();
        pos_ = 0;
    }
    // The whole content.
    const std::string& Bytes() const { return data_; }

  private:
    std::string data_;
    std::int64_t pos_ = 0;
};

}  // namespace vexa
