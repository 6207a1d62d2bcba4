#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace vexa {

// The 344-byte record of the terminal channel, little-endian, no gaps:
//   0   4  version (1 in records this side builds)
//   4  51  command: length byte + up to 50 single-byte (Windows-1252) characters
//  55 256  file name: length byte + up to 255 characters
// 311   1  execute
// 312   8  size        320 8 block size        328 8 block count        336 8 reserved
class TTerminalChannelRecord {
public:
    static constexpr std::size_t kSize = 344;
    using Bytes = std::array<unsigned char, kSize>;

    // A zero-filled record with version 1.
    TTerminalChannelRecord();

    std::int32_t Version() const;
    void SetVersion(std::int32_t v);
    // Texts are UTF-8 here and Windows-1252 on the wire, cut to the field's length.
    std::string Command() const;
    void SetCommand(const std::string& text);
    std::string FileName() const;
    void SetFileName(const std::string& text);
    std::uint8_t Execute() const { return bytes_[311]; }
    void SetExecute(std::uint8_t v) { bytes_[311] = v; }
    std::int64_t Size() const { return get64(312); }
    void SetSize(std::int64_t v) { put64(312, v); }
    std::int64_t BlockSize() const { return get64(320); }
    void SetBlockSize(std::int64_t v) { put64(320, v); }
    std::int64_t BlockCount() const { return get64(328); }
    void SetBlockCount(std::int64_t v) { put64(328, v); }

    Bytes& bytes() { return bytes_; }
    const Bytes& bytes() const { return bytes_; }

private:
    std::int64_t get64(std::size_t at) const;
    void put64(std::size_t at, std::int64_t v);
    std::string shortString(std::size_t at, std::size_t max) const;
    void setShortString(std::size_t at, std::size_t max, const std::string& text);
    Bytes bytes_{};
};

// The client's version file "VEXATERM$VERSION" (276 bytes); this side reads the
// version (offset 0) and the scanning-module flag (offset 260).
struct TTerminalClientVersion {
    static constexpr std::size_t kSize = 276;
    std::array<unsigned char, kSize> bytes{};
    std::int32_t Version() const;
    bool TwainInstalled() const { return bytes[260] != 0; }
};

}  // namespace vexa
