#include <sys/stat.h>

#include <exception>
#include <string_view>

#include "framework/shell/FileOperation.h"
#include "framework/toolbox/CallQueue.h"
#include "framework/toolbox/Toolbox.h"

namespace vexa {

namespace {

enum class ProgressFailure { Swallow, PassOn };

// The common body of the file-operation members: one batch with one operation.
template <typename Queue>
bool runShellOperation(std::string_view aErrorText, Tvx_FileOperationOptions aOptions,
                       const TToolbox::TSHProgressProc& aProgressProc, bool aRaiseExceptionOnError,
                       ProgressFailure aProgressFailure, Queue&& aQueue) {
    Tvx_FileOperation operation;
    if (aRaiseExceptionOnError) {
        operation.OnErrorAction = [aErrorText](Tvx_FileOperation&, HResult ErrorCode) {
            EToolboxException::RaiseIt(aErrorText,
                                       {TToolbox::ShellErrorMessage(ErrorCode), static_cast<std::uint32_t>(ErrorCode)});
        };
    }
    operation.OnProgressAction = [&](Tvx_FileOperation& Sender, std::int32_t aWorkTotal, std::int32_t aWorkSoFar,
                                     const Ivx_FileOperationProgressInfo&) {
        if (!aProgressProc) return;
        try {
            aProgressProc(static_cast<std::int64_t>(aWorkTotal), static_cast<std::int64_t>(aWorkSoFar));
        } catch (...) {
            Sender.Cancel();
            if (aProgressFailure == ProgressFailure::PassOn) throw;
        }
    };
    if (aRaiseExceptionOnError) aOptions.Include(fofxEarlyFailure);
    operation.SetOptions(aOptions);
    operation.Operations().Clear();
    aQueue(operation.Operations());
    return operation.Execute();
}

// The asynchronous form of a member: the member runs in a worker, its progress
// procedure in the calling thread. Never raises.
template <typename Member>
bool runAsync(const TToolbox::TSHProgressProc& aProgressProc, Member&& aMember) {
    bool result = false;
    std::exception_ptr kept;  // written in the worker, read here after it has ended
    TToolbox::TSHProgressProc relay;
    if (aProgressProc) {
        relay = [&](std::int64_t Max, std::int64_t Position) {
            try {
                CallQueue::RunInCaller([&] { aProgressProc(Max, Position); });
            } catch (...) {
                if (!kept) kept = std::current_exception();  // the operation goes on
            }
        };
    }
    const bool ran = TToolbox::AsyncExecution([&] { result = aMember(relay); });
    return result && ran && !kept;
}

constexpr std::string_view CopyFailure = "SHCopyFile failure. %s (x%8x)";
constexpr std::string_view MoveFailure = "SHMoveFile failure. %s (x%8x)";
constexpr std::string_view RenameFailure = "SHRenameFile failure. %s (x%8x)";
constexpr std::string_view DeleteFailure = "SHDelete failure. %s (x%8x)";
constexpr std::string_view CreateDirectoryFailure = "SHCreateDirectory failure. %s (x%8x)";
constexpr std::string_view RemoveDirectoryFailure = "SHRemoveDirectory failure. %s (x%8x)";

constexpr std::uint32_t DirectoryAttribute = 16;

}  // namespace

Tvx_FileOperationOptions TToolbox::StandardShellOptions() {
    return {fofAllowUndo, fofFilesOnly, fofNoConfirmation, fofNoConfirmMkDir, fofNoErrorUi, fofSilent};
}

Tvx_FileOperationOptions TToolbox::RemoveDirectoryShellOptions() {
    return {fofNoConfirmation, fofNoErrorUi, fofSilent};
}

bool TToolbox::SHCopyFile(const std::string& aSource, const std::string& aDestination,
                          const TSHProgressProc& aProgressProc, bool aRaiseExceptionOnError) {
    return SHCopyFile(aSource, aDestination, StandardShellOptions(), aProgressProc, aRaiseExceptionOnError);
}

bool TToolbox::SHCopyFile(const std::string& aSource, const std::string& aDestination,
                          Tvx_FileOperationOptions aOptions, const TSHProgressProc& aProgressProc,
                          bool aRaiseExceptionOnError) {
    return runShellOperation(CopyFailure, aOptions, aProgressProc, aRaiseExceptionOnError, ProgressFailure::Swallow,
                             [&](Tvx_FileOperationItems& items) { items.AddCopyOperation(aSource, aDestination); });
}

bool TToolbox::SHMoveFile(const std::string& aSource, const std::string& aDestination,
                          const TSHProgressProc& aProgressProc, bool aRaiseExceptionOnError) {
    return runShellOperation(MoveFailure, StandardShellOptions(), aProgressProc, aRaiseExceptionOnError,
                             ProgressFailure::PassOn,
                             [&](Tvx_FileOperationItems& items) { items.AddMoveOperation(aSource, aDestination); });
}

bool TToolbox::SHRenameFile(const std::string& aSource, const std::string& aDestination,
                            const TSHProgressProc& aProgressProc, bool aRaiseExceptionOnError) {
    return runShellOperation(RenameFailure, StandardShellOptions(), aProgressProc, aRaiseExceptionOnError,
                             ProgressFailure::PassOn,
                             [&](Tvx_FileOperationItems& items) { items.AddRenameOperation(aSource, aDestination); });
}

bool TToolbox::SHDelete(const std::string& aName, const TSHProgressProc& aProgressProc, bool aRaiseExceptionOnError) {
    return runShellOperation(DeleteFailure, StandardShellOptions(), aProgressProc, aRaiseExceptionOnError,
                             ProgressFailure::PassOn,
                             [&](Tvx_FileOperationItems& items) { items.AddDeleteOperation(aName); });
}

bool TToolbox::SHCreateDirectory(const std::string& aDirectory, const TSHProgressProc& aProgressProc,
                                 bool aRaiseExceptionOnError) {
    return runShellOperation(
        CreateDirectoryFailure, StandardShellOptions(), aProgressProc, aRaiseExceptionOnError, ProgressFailure::PassOn,
        [&](Tvx_FileOperationItems& items) { items.AddNewOperation(aDirectory, DirectoryAttribute, {}); });
}

bool TToolbox::SHRemoveDirectory(const std::string& aDirectory, const TSHProgressProc& aProgressProc,
                                 bool aRaiseExceptionOnError) {
    std::string directory = aDirectory;
    if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    struct stat st;
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;  // links followed
    return runShellOperation(RemoveDirectoryFailure, RemoveDirectoryShellOptions(), aProgressProc,
                             aRaiseExceptionOnError, ProgressFailure::PassOn,
                             [&](Tvx_FileOperationItems& items) { items.AddDeleteOperation(directory); });
}

bool TToolbox::AsyncSHCopyFile(const std::string& aSource, const std::string& aDestination,
                               const TSHProgressProc& aProgressProc, bool aRaiseExceptionOnError) {
    return runAsync(aProgressProc, [&](const TSHProgressProc& relay) {
        return SHCopyFile(aSource, aDestination, relay, aRaiseExceptionOnError);
    });
}

bool TToolbox::AsyncSHCopyFile(const std::string& aSource, const std::string& aDestination,
                               Tvx_FileOperationOptions aOptions, const TSHProgressProc& aProgressProc,
                               bool aRaiseExceptionOnError) {
    return runAsync(aProgressProc, [&](const TSHProgressProc& relay) {
        return SHCopyFile(aSource, aDestination, aOptions, relay, aRaiseExceptionOnError);
    });
}

bool TToolbox::AsyncSHMoveFile(const std::string& aSource, const std::string& aDestination,
                               const TSHProgressProc& aProgressProc, bool aRaiseExceptionOnError) {
    return runAsync(aProgressProc, [&](const TSHProgressProc& relay) {
        return SHMoveFile(aSource, aDestination, relay, aRaiseExceptionOnError);
    });
}

bool TToolbox::AsyncSHRenameFile(const std::string& aSource, const std::string& aDestination,
                                 const TSHProgressProc& aProgressProc, bool aRaiseExceptionOnError) {
    return runAsync(aProgressProc, [&](const TSHProgressProc& relay) {
        return SHRenameFile(aSource, aDestination, relay, aRaiseExceptionOnError);
    });
}

bool TToolbox::AsyncSHDelete(const std::string& aName, const TSHProgressProc& aProgressProc,
                             bool aRaiseExceptionOnError) {
    return runAsync(aProgressProc,
                    [&](const TSHProgressProc& relay) { return SHDelete(aName, relay, aRaiseExceptionOnError); });
}

bool TToolbox::AsyncSHCreateDirectory(const std::string& aDirectory, const TSHProgressProc& aProgressProc,
                                      bool aRaiseExceptionOnError) {
    return runAsync(aProgressProc, [&](const TSHProgressProc& relay) {
        return SHCreateDirectory(aDirectory, relay, aRaiseExceptionOnError);
    });
}

bool TToolbox::AsyncSHRemoveDirectory(const std::string& aDirectory, const TSHProgressProc& aProgressProc,
                                      bool aRaiseExceptionOnError) {
    return runAsync(aProgressProc, [&](const TSHProgressProc& relay) {
        return SHRemoveDirectory(aDirectory, relay, aRaiseExceptionOnError);
    });
}

}  // namespace vexa
