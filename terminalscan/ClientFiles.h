#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "framework/core/StringList.h"
#include "terminalscan/TerminalClient.h"

namespace vexa {

// Operations on the files and facts of the user's computer, each one exchange over the
// terminal channel. Each needs a minimum client version (the handshake's version file);
// below it the operation sends nothing and gives its empty result (false, 0, empty
// text, no list). Channel failures raise ETerminalNotInstalled unless said otherwise.
// Replies are the client's word and are checked: a short reply gives the empty result,
// a short string is cut to its field, and a reply far larger than its kind can be
// raises ETerminalNotInstalled (the channel is dropped, never read further).

// Version 3: whether the file exists there (the reply's first 32-bit integer is not 0).
bool FileFromClientExists(const std::string& AFileName);
// Version 3: the file's size (the reply's first 64-bit integer when 8 bytes came, a
// negative one read as 0), else 0.
std::int64_t FileFromClientSize(const std::string& AFileName);
// Version 3: the file's version text (a short string of up to 64 characters), else empty.
std::string FileFromClientVersion(const std::string& AFileName);
// Version 10: the file's MD5 checksum as the client writes it, else empty.
std::string FileFromClientMD5(const std::string& AFileName);
// Version 3: asks the client to delete the file; true once the request is sent.
bool FileFromClientDelete(const std::string& AFileName);
// Version 3: asks the client to run the file, waiting for it to end when ABlocked;
// true once the request is sent.
bool FileFromClientRun(const std::string& AFileName, bool ABlocked);
// Version 14: the files the user picks there with AFilter, one per line; none when
// nothing (or a single byte) came. Never raises: any failure gives none.
std::optional<TStringList> FileListFromClient(const std::string& AFilter,
                                              ITerminalProgress* Progress = nullptr);
// Version 10: lets the user pick a directory there, starting at ADirectory; true with
// ADirectory set to the choice, false (ADirectory unchanged) when none came. The user
// has as long as for a file transfer (kPersonReplySilence) before the wait fails.
bool DirectoryFromClientSelect(std::string& ADirectory);
// Version 10: the client's user id, station id, user name and computer name.
std::string ClientUSER_ID();
std::string ClientSTATION_ID();
std::string ClientUSER_NAME();
std::string ClientCOMPUTER_NAME();

// Sends the local file ATSServerFilename (environment references expanded) to the
// client as ALocalClient; with DeleteIfExists the client's file is deleted first when
// it exists (a failure of that step is ignored). False when the local file is missing
// or unreadable (no channel opened then) or the transfer failed; never raises.
bool CopyFileFromServerToClient(const std::string& ALocalClient, const std::string& ATSServerFilename,
                                bool DeleteIfExists, ITerminalProgress* Progress = nullptr);

// The texts of a file-list reply: a byte-order mark selects UTF-8 or UTF-16 (LE or
// BE), otherwise Windows-1252; lines end at CR LF, LF or CR; a NUL ends the text.
TStringList ClientListFromBytes(const std::string& Bytes);

}  // namespace vexa
