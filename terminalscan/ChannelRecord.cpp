#include "terminalscan/ChannelRecord.h"

#include <algorithm>
#include <cstring>

#include "platform/text/CodePage.h"
#include "terminalscan/LittleEndian.h"

namespace vexa {

TTerminalChannelRecord::TTerminalChannelRecord() { SetVersion(1); }

std::int32_t TTerminalChannelRecord::Version() const {
    return static_cast<std::int32_t>(ReadLittleEndian<std::uint32_t>(&bytes_[0]));
}

void TTerminalChannelRecord::SetVersion(std::int32_t v) {
    WriteLittleEndian(&bytes_[0], static_cast<std::uint32_t>(v));
}

std::int64_t TTerminalChannelRecord::get64(std::size_t at) const {
    return static_cast<std::int64_t>(ReadLittleEndian<std::uint64_t>(&bytes_[at]));
}

void TTerminalChannelRecord::put64(std::size_t at, std::int64_t v) {
    WriteLittleEndian(&bytes_[at], static_cast<std::uint64_t>(v));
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
    return static_cast<std::int32_t>(ReadLittleEndian<std::uint32_t>(&bytes[0]));
}

}  // namespace vexa
