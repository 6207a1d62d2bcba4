#include "terminalscan/ClientFiles.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "framework/streams/FileStream.h"
#include "framework/streams/Stream.h"
#include "platform/text/CodePage.h"
#include "platform/text/Utf.h"
#include "terminalscan/CappedReply.h"
#include "terminalscan/LittleEndian.h"
#include "terminalscan/LocalPaths.h"

namespace vexa {

namespace {

constexpr std::uint32_t kQueryTimeOut = 2000;
constexpr std::uint32_t kListTimeOut = 240000;
// The client's short string: a length byte and up to 64 characters.
constexpr std::size_t kShortStringChars = 64;

// The reply to a query; empty when the client delivered nothing.
std::string queryClient(const std::string& ACommand, const std::string& AFileName, std::uint32_t ATimeOut,
                        std::int64_t limit, ITerminalProgress* Progress = nullptr) {
    TCappedReply reply(limit);
    if (!ReadStreamFromClient(reply, AFileName, ATimeOut, ACommand, nullptr, Progress)) return {};
    return reply.Bytes();
}

std::u16string utf16Units(std::string_view bytes, bool bigEndian) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
    }
    return units;
}

}  // namespace

bool FileFromClientExists(const std::string& AFileName) {
    if (!CheckMinimalVersion(3)) return false;
    const std::string reply = queryClient("CLIENTFILE_EXISTS", AFileName, kQueryTimeOut, kQueryReplyLimit);
    return reply.size() >= 4 && ReadLittleEndian<std::uint32_t>(reply.data()) != 0;
}

std::int64_t FileFromClientSize(const std::string& AFileName) {
    if (!CheckMinimalVersion(3)) return 0;
    const std::string reply = queryClient("CLIENTFILE_SIZE", AFileName, kQueryTimeOut, kQueryReplyLimit);
    if (reply.size() < 8) return 0;
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(ReadLittleEndian<std::uint64_t>(reply.data())));
}

std::string FileFromClientVersion(const std::string& AFileName) {
    if (!CheckMinimalVersion(3)) return {};
    const std::string reply = queryClient("CLIENTFILE_VERSION", AFileName, kQueryTimeOut, kQueryReplyLimit);
    if (reply.empty()) return {};
    // The length byte is the client's word: never beyond the field nor the reply.
    const std::size_t length = std::min({static_cast<std::size_t>(static_cast<unsigned char>(reply[0])),
                                         kShortStringChars, reply.size() - 1});
    return platform::ansiToUtf8(std::string_view(reply).substr(1, length));
}

std::string FileFromClientMD5(const std::string& AFileName) {
    return RequestClientText("CLIENTFILE_MD5", AFileName);
}

bool FileFromClientDelete(const std::string& AFileName) {
    if (!CheckMinimalVersion(3)) return false;
    return SendClientCommand("CLIENTFILE_DELETE", AFileName, 0, 1024);
}

bool FileFromClientRun(const std::string& AFileName, bool ABlocked) {
    if (!CheckMinimalVersion(3)) return false;
    return SendClientCommand("CLIENTFILE_EXECUTE", AFileName, ABlocked ? 1 : 2, 1024);
}

TStringList ClientListFromBytes(const std::string& Bytes) {
    const std::string_view bytes(Bytes);
    std::string text;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        text = bytes.substr(3);
    else if (bytes.substr(0, 2) == "\xFF\xFE")
        text = platform::fromUtf16(utf16Units(bytes.substr(2), false));
    else if (bytes.substr(0, 2) == "\xFE\xFF")
        text = platform::fromUtf16(utf16Units(bytes.substr(2), true));
    else
        text = platform::ansiToUtf8(bytes);
    if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    TStringList list;
    list.SetText(text);
    return list;
}

std::optional<TStringList> FileListFromClient(const std::string& AFilter, ITerminalProgress* Progress) {
    try {
        if (!CheckMinimalVersion(14)) return std::nullopt;
        const std::string reply =
            queryClient("CLIENTFILES_SELECT", AFilter, kListTimeOut, kListReplyLimit, Progress);
        if (reply.size() <= 1) return std::nullopt;
        return ClientListFromBytes(reply);
    } catch (...) {
        return std::nullopt;
    }
}

bool DirectoryFromClientSelect(std::string& ADirectory) {
    const std::string chosen = RequestClientText("CLIENT_SELECTDIRECTORY", ADirectory);
    if (chosen.empty()) return false;
    ADirectory = chosen;
    return true;
}

std::string ClientUSER_ID() {
    return RequestClientText("CLIENT_USER_ID", "");
}
std::string ClientSTATION_ID() {
    return RequestClientText("CLIENT_STATION_ID", "");
}
std::string ClientUSER_NAME() {
    return RequestClientText("CLIENT_USER_NAME", "");
}
std::string ClientCOMPUTER_NAME() {
    return RequestClientText("CLIENT_COMPUTER_NAME", "");
}

bool CopyFileFromServerToClient(const std::string& ALocalClient, const std::string& ATSServerFilename,
                                bool DeleteIfExists, ITerminalProgress* Progress) {
    const std::string local = ExpandEnvVars(ATSServerFilename);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(local, ec)) return false;
    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(local, TFileMode::fmOpenRead);
    } catch (...) {
        return false;  // unreadable here: nothing is sent, nothing deleted there
    }
    if (DeleteIfExists) {
        try {
            if (FileFromClientExists(ALocalClient)) FileFromClientDelete(ALocalClient);
        } catch (...) {
            // the upload replaces the file anyway
        }
    }
    return WriteStreamToClient(*file, ALocalClient, 0, Progress);
}

}  // namespace vexa
