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

// Strict UTF-8 check (no overlongs, no surrogates, nothing above U+10FFFF).
bool validUtf8(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t n;
        unsigned cp;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) <= n) return false;
        for (std::size_t i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        p += n + 1;
    }
    return true;
}

}  // namespace

std::string TFrameIO::RepairUtf8(std::string aText) {
    if (validUtf8(aText)) return aText;
    std::string out;
    out.reserve(aText.size() + 8);
    platform::forEachCodePoint(aText, [&](char32_t cp) { platform::appendUtf8(out, cp); });
    return out;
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
    // so a peer that declares much and sends little holds little more than it sent.
    std::string s;
    s.reserve(std::min<std::size_t>(count, kReadChunk));
    while (s.size() < count) {
        Fill();
        const std::size_t take = std::min<std::size_t>(count - s.size(), FIn.size() - FInPos);
        if (s.capacity() - s.size() < take)
            s.reserve(std::min<std::size_t>(count, std::max(s.size() + take, kGrowth * s.capacity())));
        s.append(FIn.data() + FInPos, take);
        FInPos += take;
    }
    return RepairUtf8(std::move(s));
}

void TFrameIO::WriteString(const std::string& aValue) {
    if (aValue.size() > MaxStringBytes)
        ECom_Exception::RaiseComException("String of " + std::to_string(aValue.size()) +
                                          " bytes exceeds the limit of " + std::to_string(MaxStringBytes) + " bytes");
    const auto n = static_cast<std::uint32_t>(aValue.size());
    const unsigned char b[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    Put(b, 4);
    Put(aValue.data(), aValue.size());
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
