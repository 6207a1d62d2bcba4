/*
 * Checks the wire format and failure behaviour of TFrameIO over real loopback sockets, plus one
 * refused connect of TTcpConnection. Tests that exchange data build a connected pair: one end
 * writes, through a TFrameIO or as raw hand-built frames, and the other end is read back. Values
 * carry no type tag, so reads must come in the order of the writes, and a reader that loses its
 * place cannot recover on that stream. Where a test sends large texts in raw frames, a second
 * thread writes while the test thread reads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "framework/net/ComException.h"
#include "framework/net/ComSignature.h"
#include "framework/net/FrameIO.h"
#include "tests/framework/net/NetTestSupport.h"
#include "tests/support/Net.h"

#include <asio/ip/tcp.hpp>

using namespace vexa;
using vexa::test::hexBytes;
using vexa::test::readBytes;

namespace {

using Pair = vexa::test::ConnectedPair;

// What one framing call puts on the wire.
template <typename F>
std::string wire(F write, std::size_t n) {
    // readBytes loops until n bytes have come, so n must not exceed what the call writes. Bytes
    // beyond n go unnoticed, so n has to be the exact length of the frame.
    Pair p;
    TFrameIO io(*p.a);
    write(io);
    io.Flush();
    return hexBytes(readBytes(*p.b, n));
}

}  // namespace

TEST(FrameIO, ValuesAreFramedByteForByte) {
    struct Case {
        std::function<void(TFrameIO&)> write;
        std::size_t n;
        std::string hex;
    };
    // Text is a 4-byte count, high byte first, then its bytes; an Int64 goes low byte first, so
    // 15102 = 0x3AFE starts FE 3A. The error forms are an Int64 code followed by two texts:
    // WriteError("e", "m") gives 8 + 5 + 5 = 18 bytes.
    const Case cases[] = {
        {[](TFrameIO& io) { io.WriteString("\xC3\xA4"); }, 6, "00 00 00 02 C3 A4"},
        {[](TFrameIO& io) { io.WriteString(""); }, 4, "00 00 00 00"},
        {[](TFrameIO& io) { io.WriteInt64(15102); }, 8, "FE 3A 00 00 00 00 00 00"},
        {[](TFrameIO& io) { io.WriteInt64(-2); }, 8, "FE FF FF FF FF FF FF FF"},
        {[](TFrameIO& io) { io.WriteOK(); }, 8, "01 00 00 00 00 00 00 00"},
        {[](TFrameIO& io) { io.WriteBoolean(true); }, 1, "01"},
        {[](TFrameIO& io) { io.WriteBoolean(false); }, 1, "00"},
        {[](TFrameIO& io) { io.WriteGUID(TComSignature::Signature()); }, 16,
         "A3 B2 C1 E0 8E 9F 7C 4D B6 A5 0F 1E 2D 3C 4B 5A"},
        {[](TFrameIO& io) { io.WriteError("e", "m"); }, 18, "02 00 00 00 00 00 00 00 00 00 00 01 65 00 00 00 01 6D"},
        {[](TFrameIO& io) { io.WriteException("", std::runtime_error("x")); }, 17,
         "07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 78"},
    };
    for (const auto& c : cases) EXPECT_EQ(wire(c.write, c.n), c.hex);
}

TEST(FrameIO, ReadsWhatItWrites) {
    Pair p;
    TFrameIO out(*p.a), in(*p.b);
    const TGUID g = NewGuid();
    out.WriteSignature("echo");
    out.WriteCode(15115, "x");
    out.WriteInt64(INT64_MIN);
    out.WriteGUID(g);
    out.WriteBoolean(true);
    out.WriteString(std::string(100000, 'z'));
    // Nothing is read until this returns, so the 100 KB text has to fit in the socket buffers; a
    // much larger one would need a writer thread.
    out.Flush();
    TGUID sig;
    std::string e2e, text;
    in.ReadSignature(sig, e2e);
    EXPECT_EQ(sig, TComSignature::Signature());
    EXPECT_EQ(e2e, "echo");
    EXPECT_EQ(in.ReadCode(text), 15115);
    EXPECT_EQ(text, "x");
    EXPECT_EQ(in.ReadInt64(), INT64_MIN);
    EXPECT_EQ(in.ReadGUID(), g);
    EXPECT_TRUE(in.ReadBoolean());
    EXPECT_EQ(in.ReadString().size(), 100000u);
}

TEST(FrameIO, OversizeCountBreaksTheFramingAndInvalidUtf8IsRepaired) {
    Pair p;
    TFrameIO in(*p.b);
    // The count 0x01000001 is 16,777,217, one more than 16 MiB. The explicit lengths keep the NUL
    // bytes, and the split literals stop a following "a" or "b" from being taken as another hex
    // digit of the escape.
    const std::string frames = std::string("\x01\x00\x00\x01", 4) + std::string("\x00\x00\x00\x03" "a\xFF" "b", 7);
    p.a->WriteAll(frames.data(), frames.size());
    EXPECT_THROW(in.ReadString(), ECom_Exception);

    Pair q;
    TFrameIO in2(*q.b);
    // FF is never valid and C3 lacks its continuation byte, so each becomes the three bytes EF BF
    // BD: 4 bytes in, 8 out.
    const std::string bad = std::string("\x00\x00\x00\x04" "a\xFF\xC3" "b", 8);
    q.a->WriteAll(bad.data(), bad.size());
    EXPECT_EQ(in2.ReadString(), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
}

TEST(FrameIO, TextsTakeTheirMemoryFromTheBudgetUntilReleased) {
    Pair p;
    // Of 2,048 KiB, the 512 KiB text leaves at most 1,536. The 1,500 KiB repaired text alone could
    // still fit there, so the expected throw depends on more than that text being charged.
    TTextBudget budget(2 * 1024 * 1024);
    TFrameIO in(*p.b, &budget);
    const auto frame = [](std::size_t n, char byte) {
        const auto c = static_cast<std::uint32_t>(n);
        std::string f = {static_cast<char>(c >> 24), static_cast<char>(c >> 16), static_cast<char>(c >> 8),
                         static_cast<char>(c)};
        return f + std::string(n, byte);
    };
    std::thread writer([&] {
        for (const auto& f : {frame(TFrameIO::SmallTextBytes, '\xFF'), frame(512 * 1024, 'v'),
                              frame(500 * 1024, '\xFF'), frame(8, 'w')})
            p.a->WriteAll(f.data(), f.size());
    });
    // A small text is left out; a larger one takes its size, and keeps it.
    EXPECT_EQ(in.ReadString().size(), 3 * TFrameIO::SmallTextBytes);
    EXPECT_EQ(budget.InUse(), 0u);
    EXPECT_EQ(in.ReadString().size(), 512u * 1024u);
    EXPECT_GE(budget.InUse(), 512u * 1024u);
    // 500 KiB of bad bytes fit as they come, but repair to 1,500 KiB: more than is left.
    EXPECT_THROW(in.ReadString(), ETextBudgetExceeded);
    // The final read must return the "w" text, so a budget failure, unlike an oversize count, has
    // to leave the reader at the start of the next frame.
    writer.join();
    in.ReleaseTexts();
    EXPECT_EQ(budget.InUse(), 0u);
    // Released, the budget serves the next text.
    EXPECT_EQ(in.ReadString(), "wwwwwwww");
}

TEST(FrameIO, StringsOfEverySizeArriveWholeWhateverTheirPieces) {
    // The reader's room grows while the text arrives: every byte must land in its place
    // and the framing must go on right after the text, however the sender cuts it.
    for (const std::size_t size : {std::size_t{1}, std::size_t{65535}, std::size_t{65537}, std::size_t{1000003},
                                    std::size_t{TFrameIO::MaxStringBytes}}) {
        std::string text(size, '\0');
        // The i / 251 term shifts the 26-letter cycle every 251 bytes, so a block put in the wrong
        // place is likely to show: byte 251 is 'q' where the plain cycle would give 'p'.
        for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
        std::string frame = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                             static_cast<char>(size >> 8), static_cast<char>(size)};
        frame += text;
        // An Int64 of 42 behind the text; it reads correctly only if ReadString consumed exactly
        // the count and the text.
        frame += std::string("\x2A\0\0\0\0\0\0\0", 8);
        Pair p;
        p.a->SetWriteTimeout(std::chrono::seconds(10));  // a reader that gave up ends the sender too
        std::thread sender([&] {
            // The first two pieces, 1 and 3 bytes, cut the 4-byte count itself; the odd sizes
            // after them keep the cuts off round buffer boundaries.
            const std::size_t pieces[] = {1, 3, 4093, 65543, 262147};
            for (std::size_t at = 0, i = 0; at < frame.size(); ++i) {
                const std::size_t n = std::min(pieces[i % 5], frame.size() - at);
                p.a->WriteAll(frame.data() + at, n);
                at += n;
            }
        });
        TFrameIO in(*p.b);
        const std::string got = in.ReadString();
        EXPECT_EQ(got.size(), size);
        // Compared as a bool so that a mismatch does not print megabytes of text.
        EXPECT_TRUE(got == text) << size << " bytes differ";
        EXPECT_EQ(in.ReadInt64(), 42) << size;
        sender.join();
    }
}

TEST(FrameIO, ReadTimesOutAndAbortWakesABlockedRead) {
    Pair p;
    p.b->SetReadTimeout(std::chrono::milliseconds(100));
    TFrameIO in(*p.b);
    EXPECT_THROW(in.ReadInt64(), EReadTimeout);

    // Far above the 5 second bound checked at the end, so a read that ends in time was woken by
    // Abort and not by its timeout.
    p.b->SetReadTimeout(std::chrono::seconds(30));
    const auto start = std::chrono::steady_clock::now();
    std::thread t([&] {
        // Gives the main thread time to block in ReadInt64 before the abort.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        p.b->Abort();
    });
    EXPECT_THROW(in.ReadInt64(), ENetworkError);
    t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(TcpConnection, ConnectToAClosedPortFailsWithTheSystemsMessage) {
    const auto port = vexa::test::freePort();
    try {
        TTcpConnection::Connect("127.0.0.1", port, std::chrono::milliseconds(2000));
        FAIL() << "connected";
    } catch (const ENetworkError& e) {
        // A connect that ran into its 2 second limit would fail here too, unless its message spoke
        // of a refusal.
        EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
    }
}
