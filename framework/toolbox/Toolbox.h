#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/Exception.h"
#include "framework/core/Format.h"
#include "framework/shell/FileOperationOptions.h"
#include "platform/disks/Volumes.h"

namespace vexa {

// Exception of the tool box. RaiseIt raises this class; a derived exception class
// raises itself by declaring RaiseIt of its own (static methods know no derived class).
class EToolboxException : public Exception {
public:
    using Exception::Exception;
    [[noreturn]] static void RaiseIt(const std::string& aMessage);
    // Formats aMessage with Args first (placeholders as Format takes them, Format.h).
    [[noreturn]] static void RaiseIt(std::string_view aMessage, std::initializer_list<FormatArg> Args);
};

// Raised by GetWMIObject for a moniker it cannot bind; carries the COM result code.
class EWMIError : public Exception {
public:
    EWMIError(std::int32_t aErrorCode, const std::string& aMessage)
        : Exception(aMessage), ErrorCode(aErrorCode) {}
    std::int32_t ErrorCode;
};

// The framework's tool class: class methods only (no instance data), for identifiers,
// disk and volume figures, file facts, folder and path texts, error texts, small
// string utilities and background execution. The services' tool class derives from
// it, so everything here is reachable through the derived classes too.
//
// Texts are UTF-8; where a length is counted it is in UTF-16 code units, and a cut
// never splits a code point.
class TToolbox {
public:
    // ---- identifiers and Remote Desktop
    // A short random identifier (at most 10 characters of letters and digits).
    static std::string ShortUID();
    // True only inside a Remote Desktop session whose client module answers the
    // handshake; outside a session false without any channel traffic.
    static bool TerminalModeRunning();

    // ---- file facts
    // -1 when the second file is newer, 1 when the first is, 0 when both have the same
    // file version and the same last-write time. A higher file version always wins;
    // dates decide only between equal versions. A file without a file-version item
    // counts as 0.0.0.0. A file that cannot be read raises vexa::Exception with the
    // system's message text.
    static int CompareFilesByVersionAndFileDate(const std::string& aFileName1,
                                                const std::string& aFileName2);
    // The file's size in bytes (links followed); 0 when it cannot be read or is no
    // regular file.
    static std::uint64_t FileSize(const std::string& aFileName);

    // ---- disks and volumes
    // Bytes free to the calling user on the file system of aDirectory (taken as it
    // is); 0 when the query fails.
    static std::uint64_t GetFreeDiskSpace(const std::string& aDirectory);
    // Total bytes of that file system; 0 when the query fails.
    static std::uint64_t GetTotalDiskSpace(const std::string& aDirectory);
    // Free bytes (to the caller) and total bytes of the volume that holds a path:
    // first on the full path, then on its folder part, then through the volume list
    // (the mount that holds the path). True when one way gave figures. An empty or
    // blank path raises EToolboxException (the path error).
    static bool VolumeFreeDiskSpace(const std::string& aDriveLetter, std::uint64_t& aFreeDiskSpace,
                                    std::uint64_t& aTotal);
    // VolumeFreeDiskSpace succeeds and the free bytes are at least aNumberOfBytes.
    static bool CheckMinimalDiskSpace(const std::string& aDirectory, std::uint64_t aNumberOfBytes);
    // "1,5 kB (1536 Bytes)": powers of 1024 with at most min(aDigits, 3) decimals, in
    // the German number format.
    static std::string FormatDiskSpace(std::int64_t aDiskspaceInBytes, std::uint8_t aDigits);
    // Binds the volume catalogue (the stand-in for "winmgmts:\\.\root\cimv2", compared
    // without regard to case). Any other name raises EWMIError.
    static std::shared_ptr<platform::VolumeCatalog> GetWMIObject(const std::string& aWMIObjectName);
    // The device of the first mounted volume whose mount point is aDrive; empty when
    // none matches.
    static std::string LogicalDiskDeviceID(const std::string& aDrive);

    // ---- folders and paths ("/" is the path delimiter)
    // The folder one level up: "/data/sub/" gives "/data", "/data" gives "/", a text
    // without "/" gives "".
    static std::string ParentFolder(const std::string& aFolder);
    // Value with %NAME% environment variables expanded (unknown names stay as written)
    // when it holds a "%"; otherwise Value unchanged.
    static std::string ExpandEnvironmentVar(const std::string& Value);
    // Whether a file can be created and deleted in the folder. Never raises.
    static bool FolderCheckWriteAccess(const std::string& aFolderName);
    // The fixed part of the probe file's name (a unique suffix is added per probe).
    static const char* const WriteAccessProbeName;

    // ---- error texts
    // Message text for a result code: 0x8007xxxx carries a system error number in its
    // low 16 bits; other codes give the text of 0 (when 0) or of "cannot complete".
    // Trailing blanks, control characters and full stops are removed.
    static std::string ShellErrorMessage(std::int32_t aErrorCode);
    // The system's message text for an error number (errno) in the process's
    // language; empty for 0 and for a number the system has no text for.
    static std::string GetErrorMessage(int aErrorCode);

    // ---- strings
    // aText cut to aMaxSize UTF-16 units with aEndEllipsisText at its end when it is
    // longer; the ellipsis alone when aMaxSize is not larger than it.
    static std::string TrimText(const std::string& aText, int aMaxSize,
                                const std::string& aEndEllipsisText);
    // aString split at every occurrence of any separator character; empty parts between
    // two separators are kept, an empty text gives no parts, and a separator at the very
    // end adds no empty part (the run time's split without options).
    static std::vector<std::string> SplitString(const std::string& aString, std::u32string_view Separator);
    // At least one of the characters occurs in aString (exact comparison).
    static bool StringContainsAnyOf(const std::string& aString, std::u32string_view aSearchFor);

    // ---- background execution
    // Runs aMethod in a new worker thread and returns when it has ended; true when it
    // raised nothing. Never raises. The caller blocks (no busy loop); when a message
    // pump is installed (a window layer does that), it runs in the calling thread every
    // few milliseconds meanwhile.
    static bool AsyncExecution(const std::function<void()>& aMethod);
    // Installs (or with an empty function removes) the process's message pump for
    // AsyncExecution. Call it from the window thread before windows use the tool box.
    static void SetMessagePump(std::function<void()> aPump);

    // ---- file operations (one batch of framework/shell per call)
    // Total work and work done so far, as the batch reports them.
    using TSHProgressProc = std::function<void(std::int64_t Max, std::int64_t Position)>;
    // Options of the file operations: fofAllowUndo, fofFilesOnly, fofNoConfirmation,
    // fofNoConfirmMkDir, fofNoErrorUi, fofSilent (mask 591); removing a folder uses
    // fofNoConfirmation, fofNoErrorUi, fofSilent (mask 580). Raising mode adds
    // fofxEarlyFailure. Delete is permanent: there is no recycle bin.
    static Tvx_FileOperationOptions StandardShellOptions();
    static Tvx_FileOperationOptions RemoveDirectoryShellOptions();
    // Each returns true when the operation succeeded. With aRaiseExceptionOnError a
    // failure raises EToolboxException "<name> failure. <message> (x<code>)"; without
    // it a failure only gives false. An exception of aProgressProc cancels the
    // operation and passes on, except in SHCopyFile, which gives false instead.
    static bool SHCopyFile(const std::string& aSource, const std::string& aDestination,
                           const TSHProgressProc& aProgressProc = {}, bool aRaiseExceptionOnError = false);
    static bool SHCopyFile(const std::string& aSource, const std::string& aDestination,
                           Tvx_FileOperationOptions aOptions, const TSHProgressProc& aProgressProc = {},
                           bool aRaiseExceptionOnError = false);
    static bool SHMoveFile(const std::string& aSource, const std::string& aDestination,
                           const TSHProgressProc& aProgressProc = {}, bool aRaiseExceptionOnError = false);
    // Renames to the file-name part of aDestination, in the item's own folder. A name that
    // is taken fails with "File exists": a rename never replaces (deletes) another file.
    static bool SHRenameFile(const std::string& aSource, const std::string& aDestination,
                             const TSHProgressProc& aProgressProc = {}, bool aRaiseExceptionOnError = false);
    static bool SHDelete(const std::string& aName, const TSHProgressProc& aProgressProc = {},
                         bool aRaiseExceptionOnError = false);
    static bool SHCreateDirectory(const std::string& aDirectory, const TSHProgressProc& aProgressProc = {},
                                  bool aRaiseExceptionOnError = false);
    // False, with nothing done and nothing raised, when the folder does not exist.
    static bool SHRemoveDirectory(const std::string& aDirectory, const TSHProgressProc& aProgressProc = {},
                                  bool aRaiseExceptionOnError = false);
    // The same in a worker thread through AsyncExecution. They never raise: any
    // exception gives false. aProgressProc runs in the calling thread (which serves
    // the worker's calls while it waits); its exception gives false, and the operation
    // goes on.
    static bool AsyncSHCopyFile(const std::string& aSource, const std::string& aDestination,
                                const TSHProgressProc& aProgressProc = {}, bool aRaiseExceptionOnError = false);
    static bool AsyncSHCopyFile(const std::string& aSource, const std::string& aDestination,
                                Tvx_FileOperationOptions aOptions, const TSHProgressProc& aProgressProc = {},
                                bool aRaiseExceptionOnError = false);
    static bool AsyncSHMoveFile(const std::string& aSource, const std::string& aDestination,
                                const TSHProgressProc& aProgressProc = {}, bool aRaiseExceptionOnError = false);
    static bool AsyncSHRenameFile(const std::string& aSource, const std::string& aDestination,
                                  const TSHProgressProc& aProgressProc = {}, bool aRaiseExceptionOnError = false);
    static bool AsyncSHDelete(const std::string& aName, const TSHProgressProc& aProgressProc = {},
                              bool aRaiseExceptionOnError = false);
    static bool AsyncSHCreateDirectory(const std::string& aDirectory, const TSHProgressProc& aProgressProc = {},
                                       bool aRaiseExceptionOnError = false);
    static bool AsyncSHRemoveDirectory(const std::string& aDirectory, const TSHProgressProc& aProgressProc = {},
                                       bool aRaiseExceptionOnError = false);
};

// Pointer arrays for handing a list of texts to a C interface (the event log's
// insertion strings): aArray gets Length(aStrings) + 1 entries, entry i points to the
// zero-terminated text of aStrings[i] (an empty text gives a pointer to ""), the last
// entry is null. Valid only while aStrings lives unchanged.
void StringsToPWideCharArray(std::vector<const char*>& aArray, const std::vector<std::string>& aStrings);
// Number of entries less one (-1 for an empty array).
int PWideCharArrayCount(const std::vector<const char*>& aArray);
// Address of the first entry (null for an empty array).
const char* const* PWideCharArrayData(const std::vector<const char*>& aArray);

}  // namespace vexa
