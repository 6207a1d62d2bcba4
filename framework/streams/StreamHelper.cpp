#include "framework/streams/StreamHelper.h"

#include <algorithm>
#include <vector>

#include "framework/streams/DigestByIndex.h"
#include "framework/streams/PositionKeeper.h"
#include "platform/text/CodePage.h"

namespace vexa {

namespace {

std::uint32_t readLittleEndian(TStream& S, int width) {
    std::uint8_t bytes[4] = {0, 0, 0, 0};
    S.Read(bytes, width);
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

void writeLittleEndian(TStream& S, std::uint32_t value, int width) {
    std::uint8_t bytes[4];
    for (int i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    S.Write(bytes, width);
}


}  // namespace

std::uint8_t TStreamHelper::ReadByte(TStream& S) {
    return static_cast<std::uint8_t>(readLittleEndian(S, 1));
}
std::uint16_t TStreamHelper::ReadWord(TStream& S) {
    return static_cast<std::uint16_t>(readLittleEndian(S, 2));
}
std::int32_t TStreamHelper::ReadInteger(TStream& S) {
    return static_cast<std::int32_t>(readLittleEndian(S, 4));
}

void TStreamHelper::WriteByte(TStream& S, std::uint8_t Value) {
    writeLittleEndian(S, Value, 1);
}
void TStreamHelper::WriteWord(TStream& S, std::uint16_t Value) {
    writeLittleEndian(S, Value, 2);
}
void TStreamHelper::WriteInteger(TStream& S, std::int32_t Value) {
    writeLittleEndian(S, static_cast<std::uint32_t>(Value), 4);
}

void TStreamHelper::LoadFromString(TStream& S, const std::string& AString) {
    const std::string bytes = platform::utf8ToAnsi(AString);
    S.SetPosition(0);
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t n = std::min<std::size_t>(bytes.size() - done, TStream::CopyBlockSize);
        S.WriteBuffer(bytes.data() + done, static_cast<std::int64_t>(n));
        done += n;
    }
}

std::string TStreamHelper::AsString(TStream& S) {
    TPositionKeeper keep(S);
    const std::int64_t size = S.Size();
    std::string bytes(static_cast<std::size_t>(size), '\0');
    S.SetPosition(0);
    for (std::int64_t done = 0; done < size;) {
        const std::int64_t n = std::min(size - done, TStream::CopyBlockSize);
        S.ReadBuffer(bytes.data() + done, n);
        done += n;
    }
    return platform::ansiToUtf8(bytes);
}

void TStreamHelper::LoadFromVariant(TStream& S, const TVariantBytes& V) {
    if (!V) return;
    S.SetSize(0);
    S.SetPosition(0);
    S.WriteBuffer(V->data(), static_cast<std::int64_t>(V->size()));
}

std::string TStreamHelper::HashString(TStream& S, int HashIndex) {
    TPositionKeeper keep(S);
    S.SetPosition(0);
    auto digest = CreateStreamDigest(HashIndex);
    if (!digest) throw Exception("Ungültiger HashTyp");
    if (!StreamDigestSelfTest(HashIndex)) return "SelfTest Failed!";

    const std::int64_t size = S.Size();
    if (size > HashBlockThreshold) {
        std::vector<char> buffer(static_cast<std::size_t>(TStream::CopyBlockSize));
        while (S.Position() < size) {
            const std::int64_t n = S.Read(buffer.data(), TStream::CopyBlockSize);
            if (n <= 0) break;  // a stream that shrank under us: hash what was there
            digest->Update(buffer.data(), static_cast<std::size_t>(n));
        }
    } else {
        std::string all(static_cast<std::size_t>(size), '\0');
        S.ReadBuffer(all.data(), size);
        digest->Update(all.data(), all.size());
    }
    return BytesToHex(digest->Final());
}

}  // namespace vexa
