#include "framework/net/FrameIO.h"

#include <algorithm>
#include <cstring>

#include "framework/net/ComException.h"
#include "framework/net/ComSignature.h"
#include "platform/text/Utf.h"

namespace vexa {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// The factor by which a string's room grows while it arrives. Four rather than two: the
// few steps to 16 MiB leave the allocator memory it reuses for the next string, where
// doubling had it hand every step back to the system and fault fresh pages in again
// (frame_bench: about 3x slower).
constexpr std::size_t kGrowth = 4;

// A string at least this long is sent straight from its own memory after what is
// collected before it, rather than copied behind it first.
constexpr std::size_t kDirectWrite = 64 * 1024;

}  // namespace

std::string TFrameIO::RepairUtf8(std::string aText) {
    if (platform::isValidUtf8(aText)) return aText;
    return platform::repairUtf8(aText);
}

void TFrameIO::TakeText(std::size_t aBytes) {
    if (!FTextBudget || aBytes == 0) return;
    if (!FTextBudget->TryTake(aBytes)) throw ETextBudgetExceeded();
    FTextsHeld += aBytes;
}

void TFrameIO::GiveText(std::size_t aBytes) noexcept {
    if (!FTextBudget || aBytes == 0) return;
    FTextBudget->Give(aBytes);
    FTextsHeld -= aBytes;
}

void TFrameIO::ReleaseTexts() noexcept { GiveText(FTextsHeld); }

void TFrameIO::EndHandshake() noexcept {
    FConnection.ClearDeadline();
    if (FPastHandshake) FPastHandshake->store(true);
}

void TFrameIO::Flush() {
    if (FOut.empty()) return;
    std::string out;
    out.swap(FOut);
    FConnection.WriteAll(out.data(), out.size());
}

void TFrameIO::Fill() {
    if (FInPos < FIn.size()) return;
    FIn.resize(kReadChunk);
    FInPos = 0;
    std::size_t got = 0;
    try {
        got = FConnection.ReadSome(FIn.data(), FIn.size());
    } catch (...) {
        FIn.clear();  // nothing of a failed read may be taken for data later
        throw;
    }
    FIn.resize(got);
}

void TFrameIO::ReadExact(void* aBuffer, std::size_t aSize) {
    Flush();
    // Before every value, also one that is buffered already: a peer that filled the
    // buffer with replies before the deadline passed would hold the reader past it for
    // as long as they last (each may cost a round through the caller's window).
    FConnection.CheckBounds();
    auto* dst = static_cast<char*>(aBuffer);
    while (aSize > 0) {
        Fill();
        const std::size_t take = std::min(aSize, FIn.size() - FInPos);
        std::memcpy(dst, FIn.data() + FInPos, take);
        FInPos += take;
        dst += take;
        aSize -= take;
    }
}

std::int64_t TFrameIO::ReadInt64() {
    unsigned char b[8];
    ReadExact(b, 8);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return static_cast<std::int64_t>(v);
}

void TFrameIO::WriteInt64(std::int64_t aValue) {
    unsigned char b[8];
    auto v = static_cast<std::uint64_t>(aValue);
    for (auto& byte : b) {
        byte = static_cast<unsigned char>(v & 0xFF);
        v >>= 8;
    }
    Put(b, 8);
}

TGUID TFrameIO::ReadGUID() {
    TGUID::Bytes b;
    ReadExact(b.data(), b.size());
    return TGUID::fromBytes(b);
}

void TFrameIO::WriteGUID(const TGUID& aValue) {
    const auto b = aValue.toBytes();
    Put(b.data(), b.size());
}

std::string TFrameIO::ReadString() {
    unsigned char b[4];
    ReadExact(b, 4);
    const std::uint32_t count = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                                (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
    if (count > MaxStringBytes)
        ECom_Exception::RaiseComException("String of " + std::to_string(count) + " bytes exceeds the limit of " +
                                          std::to_string(MaxStringBytes) + " bytes");
    // The count is only the peer's word: the text's room grows with the bytes that arrive,
    // so a peer that declares much and sends little holds little more than it sent; each
    // step of it is taken from the text budget before it is allocated.
    const bool counted = count > SmallTextBytes;
    std::string s;
    std::size_t taken = 0;  // of the budget, for the room of s
    const auto grow = [&](std::size_t aRoom) {
        if (counted) TakeText(aRoom);
        s.reserve(aRoom);
        if (counted) GiveText(taken);
        taken = counted ? aRoom : 0;
    };
    grow(std::min<std::size_t>(count, kReadChunk));
    while (s.size() < count) {
        Fill();
        const std::size_t take = std::min<std::size_t>(count - s.size(), FIn.size() - FInPos);
        if (s.capacity() - s.size() < take)
            grow(std::min<std::size_t>(count, std::max(s.size() + take, kGrowth * s.capacity())));
        s.append(FIn.data() + FInPos, take);
        FInPos += take;
    }
    if (platform::isValidUtf8(s)) return s;
    // Repaired into one allocation of its final size, taken from the budget before it is
    // made; the received bytes go once it is written.
    const std::size_t repaired = platform::repairedUtf8Size(s);
    if (counted) TakeText(repaired);
    std::string out = platform::repairUtf8(s);
    s = std::string();
    GiveText(taken);
    return out;
}

void TFrameIO::WriteString(const std::string& aValue) {
    if (aValue.size() > MaxStringBytes)
        ECom_Exception::RaiseComException("String of " + std::to_string(aValue.size()) +
                                          " bytes exceeds the limit of " + std::to_string(MaxStringBytes) + " bytes");
    const auto n = static_cast<std::uint32_t>(aValue.size());
    const unsigned char b[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    Put(b, 4);
    if (aValue.size() < kDirectWrite) {
        Put(aValue.data(), aValue.size());
        return;
    }
    Flush();
    FConnection.WriteAll(aValue.data(), aValue.size());
}

bool TFrameIO::ReadBoolean() {
    unsigned char b;
    ReadExact(&b, 1);
    return b != 0;
}

void TFrameIO::WriteBoolean(bool aValue) {
    const unsigned char b = aValue ? 1 : 0;
    Put(&b, 1);
}

std::int64_t TFrameIO::ReadCode(std::string& aText) {
    const std::int64_t code = ReadInt64();
    aText = ReadString();
    return code;
}

void TFrameIO::WriteCode(std::int64_t aCode, const std::string& aText) {
    WriteInt64(aCode);
    WriteString(aText);
}

void TFrameIO::WriteError(const std::string& aEndToEnd, const std::string& aMessage) {
    WriteCode(rcAccessDenied, aEndToEnd);
    WriteString(aMessage);
}

void TFrameIO::WriteException(const std::string& aEndToEnd, const std::exception& aException) {
    WriteCode(rcException, aEndToEnd);
    WriteString(RepairUtf8(aException.what()));
}

void TFrameIO::WriteSignature(const std::string& aEndToEnd) {
    WriteGUID(TComSignature::Signature());
    WriteString(aEndToEnd);
}

void TFrameIO::ReadSignature(TGUID& aSignature, std::string& aEndToEnd) {
    aSignature = ReadGUID();
    aEndToEnd = ReadString();
}

}  // namespace vexa
