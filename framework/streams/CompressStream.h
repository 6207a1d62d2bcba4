#pragma once
#include <functional>

#include "framework/streams/Stream.h"

namespace vexa {

// Progress of a compression: the fraction of the input consumed (0.0 to 1.0).
using TZipProgress = std::function<void(double)>;

// Raised when zlib refuses to compress ("Compression error" with zlib's message).
class ECompressionError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};

// Relays the compressor's progress notifications to the caller's callback as the
// source stream's position over its size.
class TZipProgressHandler {
  public:
    TZipProgressHandler(TZipProgress Progress, TStream& Source)
        : progress_(std::move(Progress)), source_(Source) {}
    // Called each time the compressor has passed a full output buffer on.
    void DoProgress();

  private:
    TZipProgress progress_;
    TStream& source_;
};

// Replaces the whole content of S (from position 0) by its zlib form (default level,
// window bits 15: two-byte header, deflate data, Adler-32 trailer). Progress, when
// set, gets the share of input consumed whenever an output buffer (64 KiB) is full,
// and 0.0 once at the end. The position of S ends at its (new) end. Read, write and
// compression errors pass to the caller; S may then be partly rewritten.
void CompressStreamInPlace(TStream& S, const TZipProgress& Progress);

}  // namespace vexa
