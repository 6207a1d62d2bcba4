#pragma once
#include <cstdint>

#include "framework/streams/Stream.h"

namespace vexa {

// A client's reply kept in memory up to a limit. A write beyond it is refused, which
// ends the exchange as a broken transfer (the channel is dropped, the rest never read):
// a client cannot make this side hold more than a reply of its kind can sensibly be.
class TCappedReply : public TMemoryStream {
public:
    explicit TCappedReply(std::int64_t limit) : limit_(limit) {}
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        if (count > limit_ - Position()) return 0;
        return TMemoryStream::Write(buffer, count);
    }

private:
    std::int64_t limit_;
};

// Limits of the replies: an integer, a short string or a line of text is a few bytes;
// a file list a few thousand names.
inline constexpr std::int64_t kQueryReplyLimit = 65536;
inline constexpr std::int64_t kListReplyLimit = 16 << 20;

}  // namespace vexa
