#pragma once
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

namespace vexa {

// Progress of a stream operation: the input's size and the number of bytes done.
using TStreamEncoderProgressProc = std::function<void(std::int64_t aMax, std::int64_t aPosition)>;

// Encrypts and decrypts streams and files in the stream mode of the cipher encoders.
class IStreamEncoder {
public:
    virtual ~IStreamEncoder() = default;
    // Processes `size` bytes (the whole input when size <= 0) from the input's current
    // position into the output; returns the number of bytes processed. Raises
    // EStreamEncoderError when the input cannot be read or the output not written.
    virtual std::int64_t EncodeStream(std::istream& in, std::ostream& out, std::int64_t size,
                                      const TStreamEncoderProgressProc& progress = {}) = 0;
    virtual std::int64_t DecodeStream(std::istream& in, std::ostream& out, std::int64_t size,
                                      const TStreamEncoderProgressProc& progress = {}) = 0;
    // Replaces a file's content by its encryption (decryption). On any failure the file
    // keeps its previous content under its name, and the error is raised.
    virtual void EncodeFile(const std::string& fileName, const TStreamEncoderProgressProc& progress = {}) = 0;
    virtual void DecodeFile(const std::string& fileName, const TStreamEncoderProgressProc& progress = {}) = 0;
};

using IStreamEncoderPtr = std::shared_ptr<IStreamEncoder>;

}  // namespace vexa
