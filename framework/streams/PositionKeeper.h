#pragma once
#include <cstdint>

#include "framework/streams/Stream.h"

namespace vexa {

// Puts a stream back at the position it had when this was made, once it goes out of
// scope: a caller that reads a stream's whole content finds its own place unchanged,
// also when the read fails.
class TPositionKeeper {
  public:
    explicit TPositionKeeper(TStream& aStream) : FStream(aStream), FPosition(aStream.Position()) {}
    ~TPositionKeeper() {
        try {
            FStream.SetPosition(FPosition);
        } catch (...) {
            // A stream that cannot seek back has already failed its reader, who reports that.
        }
    }
    TPositionKeeper(const TPositionKeeper&) = delete;
    TPositionKeeper& operator=(const TPositionKeeper&) = delete;

  private:
    TStream& FStream;
    const std::int64_t FPosition;
};

}  // namespace vexa
