#include "terminalscan/ChannelRecord.h"

#include <algorithm>
#include <cstring>

#include "platform/text/CodePage.h"

namespace vexa {

TTerminalChannelRecord::TTerminalChannelRecord() { SetVersion(1); }

std::int32_t TTerminalChannelRecord::Version() const {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(bytes_[i]) << (8 * i);
    return static_cast<std::int32_t>(v);
}

void TTerminalChannelRecord::SetVersion(std::int32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[i] = static_cast<unsigned char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
}

std::int64_t TTerminalChannelRecord::get64(std::size_t at) const {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(bytes_[at + i]) << (8 * i);
    return static_cast<std::int64_t>(v);
}

void TTerminalChannelRecord::put64(std::size_t at, std::int64_t v) {
    for (int i = 0; i < 8; ++i) bytes_[at + i] = static_cast<unsigned char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
}

std::string TTerminalChannelRecord::shortString(std::size_t at, std::size_t max) const {
    const std::size_t n = std::min<std::size_t>(bytes_[at], max);
    return platform::ansiToUtf8(std::string(reinterpret_cast<const char*>(&bytes_[at + 1]), n));
}

void TTerminalChannelRecord::setShortString(std::size_t at, std::size_t max, const std::string& text) {
    std::string ansi = platform::utf8ToAnsi(text);
    if (ansi.size() > max) ansi.resize(max);
    std::memset(&bytes_[at], 0, max + 1);
    bytes_[at] = static_cast<unsigned char>(ansi.size());
    std::memcpy(&bytes_[at + 1], ansi.data(), ansi.size());
}

std::string TTerminalChannelRecord::Command() const { return shortString(4, 50); }
void TTerminalChannelRecord::SetCommand(const std::string& text) { setShortString(4, 50, text); }
std::string TTerminalChannelRecord::FileName() const { return shortString(55, 255); }
void TTerminalChannelRecord::SetFileName(const std::string& text) { setShortString(55, 255, text); }

std::int32_t TTerminalClientVersion::Version() const {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    return static_cast<std::int32_t>(v);
}

}  // namespace vexa
