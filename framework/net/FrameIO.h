#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

#include "framework/core/Guid.h"
#include "framework/net/TcpConnection.h"
#include "framework/net/TextBudget.h"

namespace vexa {

// Reply codes of the command protocol.
enum TComReplyCode : std::int64_t {
    rcOK = 1,
    rcAccessDenied = 2,
    rcResult = 3,
    rcUnknownCommand = 4,
    rcProcessMessages = 6,
    rcException = 7,
    rcClientFailure = 8,
    rcExceptionWithClass = 9,
};

// The framed values of the command protocol on one connection, written back to back:
// 64-bit integers little-endian, GUIDs in the platform's memory layout, strings as a
// 32-bit big-endian byte count then UTF-8, flags as one byte, reply codes as integers.
//
// Writes are collected and sent when the next read needs the answer (or on Flush), so an
// exchange costs one segment per direction. A string count above MaxStringBytes breaks
// the framing (ECom_Exception): the connection is then unusable and must be closed.
// Received text that is not valid UTF-8 is repaired (U+FFFD per bad byte), so nothing
// behind the reader ever sees invalid UTF-8.
//
// With a text budget (the server's side), the texts read take their memory from it from
// the moment their bytes arrive until ReleaseTexts (the end of the exchange that holds
// them): a text that does not fit raises ETextBudgetExceeded. Texts of up to
// SmallTextBytes are left out of it; what they take is bounded by the server's threads.
class TFrameIO {
public:
    static constexpr std::uint32_t MaxStringBytes = 16u * 1024u * 1024u;
    static constexpr std::uint32_t SmallTextBytes = 16u * 1024u;

    // aPastHandshake (the server's side): set by EndHandshake.
    explicit TFrameIO(TTcpConnection& aConnection, TTextBudget* aTextBudget = nullptr,
                      std::atomic<bool>* aPastHandshake = nullptr)
        : FConnection(aConnection), FTextBudget(aTextBudget), FPastHandshake(aPastHandshake) {}
    ~TFrameIO() { ReleaseTexts(); }
    TFrameIO(const TFrameIO&) = delete;
    TFrameIO& operator=(const TFrameIO&) = delete;

    std::int64_t ReadInt64();
    void WriteInt64(std::int64_t aValue);
    TGUID ReadGUID();
    void WriteGUID(const TGUID& aValue);
    std::string ReadString();
    void WriteString(const std::string& aValue);
    bool ReadBoolean();
    void WriteBoolean(bool aValue);

    // A code, then the string that follows it.
    std::int64_t ReadCode(std::string& aText);
    void WriteCode(std::int64_t aCode, const std::string& aText);
    void WriteOK(const std::string& aEndToEnd) { WriteCode(rcOK, aEndToEnd); }
    void WriteOK() { WriteInt64(rcOK); }
    // Replies 2 and 7 carry the end-to-end text before the message, like 1, 3 and 4.
    void WriteError(const std::string& aEndToEnd, const std::string& aMessage);
    void WriteResult(const std::string& aEndToEnd) { WriteCode(rcResult, aEndToEnd); }
    void WriteUnknownCommand(const std::string& aEndToEnd) { WriteCode(rcUnknownCommand, aEndToEnd); }
    void WriteException(const std::string& aEndToEnd, const std::exception& aException);
    void WriteSignature(const std::string& aEndToEnd);
    void ReadSignature(TGUID& aSignature, std::string& aEndToEnd);

    // The exchange's handshake is in: the server's handshake deadline ends (it would cut
    // a long command short) and the server learns that this exchange is past it.
    void EndHandshake() noexcept;

    // Sends what has been written.
    void Flush();
    // Whether received bytes are buffered that no read has taken yet.
    bool HasBufferedInput() const { return FInPos < FIn.size(); }
    TTcpConnection& Connection() { return FConnection; }

    // Gives back to the text budget what the texts read so far took; they are gone.
    void ReleaseTexts() noexcept;

    // The text with every invalid UTF-8 sequence replaced by U+FFFD.
    static std::string RepairUtf8(std::string aText);

private:
    // Makes sure unread bytes are buffered: reads what the peer has sent (at least one
    // byte) when the buffer is used up.
    void Fill();
    void ReadExact(void* aBuffer, std::size_t aSize);
    void Put(const void* aData, std::size_t aSize) { FOut.append(static_cast<const char*>(aData), aSize); }
    // Takes aBytes of the text budget for this exchange's texts, or raises.
    void TakeText(std::size_t aBytes);
    void GiveText(std::size_t aBytes) noexcept;

    TTcpConnection& FConnection;
    TTextBudget* FTextBudget;
    std::atomic<bool>* FPastHandshake;
    std::size_t FTextsHeld = 0;
    std::string FOut;
    std::string FIn;
    std::size_t FInPos = 0;
};

}  // namespace vexa
