#pragma once
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "framework/core/Exception.h"
#include "terminalscan/ChannelRecord.h"
#include "terminalscan/VirtualChannel.h"

namespace vexa {

class TStream;

// The channel failure: "Terminal Server Extention Library ist nicht installiert oder
// Verbindung konnte nicht hergestellt werden."
class ETerminalNotInstalled : public Exception {
public:
    ETerminalNotInstalled();
};
[[noreturn]] void RaiseNotInstalled();
// Raises RaiseNotInstalled for a null channel; gives the channel back otherwise.
const TChannelHandle& CheckChannel(const TChannelHandle& h);

// The client reported no scanning module: "RemoteScanModul VexaTS_Twain.dll nicht installiert".
class ERemoteScanModulMissing : public Exception {
public:
    ERemoteScanModulMissing();
};

// Where a transfer reports its progress; the scan window is one such display, and an
// exchange without a display (the mail service's client check) passes none.
class ITerminalProgress {
public:
    virtual ~ITerminalProgress() = default;
    // On with the caption and verb of the transfer ("Datei vom Client"/"gelesen",
    // "Datei zum Client"/"geschrieben"); off when it ends, however it ends.
    virtual void SetProgressInfo(bool AVisible, const std::string& ACaption, const std::string& AFormat) = 0;
    virtual void DoProgress(std::int64_t Position, std::int64_t Maximal) = 0;
};

// The station, computer and user names the handshake asks the client for.
struct TTerminalClient_UserInfo {
    std::string CLIENT_STATION_ID;
    std::string CLIENT_COMPUTER_NAME;
    std::string CLIENT_USER_NAME;
};

// ---- process-wide client data (filled by the handshake)
// Client version record: all zero except the version, 1.
void ClearClientVersion();
TTerminalClientVersion ClientVersion();
TTerminalClient_UserInfo ClientUserInfo();
// -1 not checked yet, 0 no terminal client, 1 a terminal client answered.
std::int32_t ClientState();

// The handshake: outside a remote session false at once. Otherwise up to four passes:
// open "VEXA_T2" (up to 4 attempts, 100 ms apart), write a "VERSION" record (a pass
// with the record written whole is successful), then fetch the client's version file
// "VEXATERM$VERSION" (up to 4 attempts) and the station, computer and user names. A
// pass without channel ends the handshake (false); a pass that raised is retried after
// 100 ms. Never raises through CheckTerminalClient.
bool ConnectTerminalClient();

// The cached answer whether the client module answers: AReset forgets it (and the
// client version); while unknown, outside a remote session it becomes no without any
// channel traffic, inside one the handshake decides (an exception means no). Raises
// nothing.
bool CheckTerminalClient(bool AReset);
// What AReset does, without asking again: the answer is not known and the client
// version is cleared.
void ResetTerminalClient();

// ---- the exchanges the handshake uses (the scan window builds on them too)

// The time-out of a file transfer's reads ("LOAD_CLIENT_FILE").
inline constexpr std::uint32_t kFileTransferTimeOut = 240000;

// Request with reply and data: writes a request record (AResponseType, FileName),
// waits for a reply that is not "(DUMMY)" (ReplySilenceBound: the wait ends with
// RaiseNotInstalled once the client has sent nothing for twice ATimeOut, at least 5 s;
// each keep-alive restarts it), then reads the announced blocks into Destination
// (replacing its content), each read waiting ATimeOut for the client, and echoes the
// reply record between blocks (bytes already there before an echo, which no block can
// be, raise ETerminalNotInstalled). False (Destination untouched) when the reply announces
// no data. ReadedFile gets the reply's file name. Channel failures raise
// ETerminalNotInstalled.
bool ReadStreamFromClient(std::string& Destination, const std::string& FileName, std::uint32_t ATimeOut,
                          const std::string& AResponseType, std::string* ReadedFile = nullptr,
                          ITerminalProgress* Progress = nullptr);
// The same exchange streaming into a stream, block by block as the blocks arrive (its
// content is replaced once the reply announced data). A failed write raises
// ETerminalNotInstalled.
bool ReadStreamFromClient(TStream& Destination, const std::string& FileName, std::uint32_t ATimeOut,
                          const std::string& AResponseType, std::string* ReadedFile = nullptr,
                          ITerminalProgress* Progress = nullptr);
// Fetches a client file into ATSServerFilename (environment references expanded, its
// folders made as needed): the blocks go to a temporary file beside it that replaces
// the target only once the transfer is whole, so a failure leaves the old file
// untouched; the file gets the mode a plain create under the process's umask gives.
// The client's name is only sent, never used as a path here. When the client delivers
// nothing the target becomes empty and the result is false. Channel failures raise
// ETerminalNotInstalled.
bool CopyFileFromClientToServer(const std::string& ALocalClientFilename, const std::string& ATSServerFilename,
                                ITerminalProgress* Progress = nullptr,
                                std::uint32_t ATimeOut = kFileTransferTimeOut);
// Where a scan result of that announced size goes: above 8388608 bytes a temporary file
// (".vexatmp", deleted with the stream), else memory.
std::unique_ptr<TStream> StreamForDownload(std::int64_t AnnouncedSize);
// Sends a file ("LOAD_SERVER_FILE" and its blocks): zlib-packed behind the marker
// "WTS$TRANSFER$ZIP" for a client of version 7 or more unless the name ends in ".KZP"
// or ".ZIP". False when the source is empty or above 2147483647 bytes (nothing sent), or
// when the transfer failed; never raises.
bool WriteStreamToClient(TStream& ASource, const std::string& FileName, std::uint8_t Execute = 0,
                         ITerminalProgress* Progress = nullptr);
// A command of the caller's own: one record without reply, block size 1024, to a client
// of version 3 or more (below it false, nothing sent); raises on channel failure.
bool SendCommand(const std::string& ACommand, const std::string& AFileName);
// One record without reply (block size 1024 unless given), with no version check of its
// own: for the commands whose callers check what they need (deleting and running client
// files, choosing the scanner); raises on channel failure.
bool SendClientCommand(const std::string& ACommand, const std::string& AFileName, std::uint8_t Execute = 0,
                       std::int64_t BlockSize = 1024);
bool CheckMinimalVersion(std::int32_t MinVersion);
// Raises ERemoteScanModulMissing unless the client reported its scanning module.
void CheckTwainInstalled();
// Reading one block: appends to Target until BlockLength bytes came; a failed or empty
// read, or one that runs past the block, raises ETerminalNotInstalled. (Downloads hand
// each piece on as it arrives instead, never holding a block whole.)
void ReadChannelBlocks(const TChannelHandle& h, std::uint32_t ATimeOut, std::string& Target, std::int64_t BlockLength);
// Text request (client version 10 or more, else empty): the reply decoded from
// Windows-1252 and trimmed; empty when nothing came. A reply above 65536 bytes is no
// text of this kind: ETerminalNotInstalled, the rest unread.
std::string RequestClientText(const std::string& AResponseType, const std::string& FileName);
// Writes one record and hands the channel back; raises on a failed or short write.
bool SendRecord(const TTerminalChannelRecord& ARecord);

// ---- the pieces every exchange is made of (the scans build on them too)

// How long the client may stay silent before it replies to ACommand: twice the request's
// time-out, never below kReplySilenceFloor (the version fetch asks with 276 ms, too short
// for a loaded session); requests a person answers at the client (choosing a folder or
// files) at least kPersonReplySilence, as long as a file transfer's.
inline constexpr std::chrono::milliseconds kReplySilenceFloor{5000};
inline constexpr std::chrono::milliseconds kPersonReplySilence{2 * kFileTransferTimeOut};
std::chrono::milliseconds ReplySilenceBound(const std::string& ACommand, std::uint32_t ATimeOut);
// What the wait for a reply record brought: none, a whole record, or a shorter one (taken
// as the reply, the record keeping what it held in the bytes that did not come).
enum class TReplyRead { None, Whole, Short };
// Waits for one reply record on h. The client's "(DUMMY)" keep-alives (and empty frames)
// are skipped and each restarts the wait; it ends with None once the client has sent
// nothing for ASilence, when the channel breaks, when Cancelled() says so, or when the
// frame is longer than a record (its rest would be read as what follows the reply).
// After a Short reply the rest of the record may still be on its way: the exchange then
// drops the channel when it ends.
TReplyRead ReadReplyRecord(const TChannelHandle& h, TTerminalChannelRecord& ARecord,
                           std::chrono::milliseconds ASilence, const std::function<bool()>& Cancelled = {});

// Exchanges of all threads run one after the other under this lock, so their records
// never interleave on the one channel. Recursive: the handshake runs exchanges inside
// its own.
std::recursive_mutex& TerminalExchangeLock();
// Writes one record whole; a failed or short write raises ETerminalNotInstalled.
void WriteChannelRecord(const TChannelHandle& h, const TTerminalChannelRecord& r);
// Nothing waits on the channel and its peer is there: a look that takes nothing and does
// not wait.
bool ChannelQuiet(const TChannelHandle& h);
// Before a request goes out on a channel that has sat open since it was opened (the
// open itself looks at a held one): bytes already there answer nothing this side will
// ask (a reply the client repeated or sent late), so such a channel is dropped and h
// becomes a freshly opened one (null when none opens).
void RenewIfNotQuiet(TChannelHandle& h);
// Hands the channel of an exchange that ended normally back to the holder, unless bytes
// wait on it that the exchange never asked for (a client that sent more than it
// announced): such a channel is closed, so that the next exchange opens a clean one.
void HandBackChannel(const TChannelHandle& h);
// Hands the channel back (HandBackChannel) when an exchange ends normally. An exchange
// ended by an exception drops (closes) it instead, and so does one that was told to
// (Drop: its reply came short, so bytes of it may still be on their way): a late or
// stray byte must never be read by the next exchange as its own.
class TReleaseOnNormalEnd {
public:
    explicit TReleaseOnNormalEnd(const TChannelHandle& h) : h_(h) {}
    ~TReleaseOnNormalEnd();
    TReleaseOnNormalEnd(const TReleaseOnNormalEnd&) = delete;
    TReleaseOnNormalEnd& operator=(const TReleaseOnNormalEnd&) = delete;
    void Drop() { drop_ = true; }

private:
    const TChannelHandle& h_;
    int exceptions_ = std::uncaught_exceptions();
    bool drop_ = false;
};

}  // namespace vexa
