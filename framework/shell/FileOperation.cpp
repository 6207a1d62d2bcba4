#include "framework/shell/FileOperation.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "framework/shell/DefaultProgressSink.h"
#include "framework/shell/ShellFileOperation.h"
#include "framework/shell/WildcardMatch.h"

namespace vexa {

namespace {

// A closedir on every way out.
struct DirHandle {
    DIR* dir;
    ~DirHandle() {
        if (dir) ::closedir(dir);
    }
};

// The items a source names: itself, or every match of a wildcard in its last part
// ("." and ".." never). aFound is false when the source names nothing.
HResult expandSource(std::string aSource, std::vector<std::string>& aMatches, bool& aWildcard, bool& aFound) {
    while (aSource.size() > 1 && aSource.back() == '/') aSource.pop_back();  // "link/" would follow the link
    const std::string name = FileNamePart(aSource);
    const std::string folder = FolderPart(aSource);
    aWildcard = HasWildcard(name);
    aFound = false;
    if (!aWildcard) {
        struct stat st;
        if (::lstat(aSource.c_str(), &st) == 0) {
            aMatches.push_back(aSource);
            aFound = true;
            return S_OK_RESULT;
        }
        return errno == ENOENT || errno == ENOTDIR ? S_OK_RESULT : HResultFromErrno(errno);
    }
    DirHandle dir{::opendir(folder.empty() ? "." : folder.c_str())};
    if (!dir.dir) return errno == ENOENT || errno == ENOTDIR ? S_OK_RESULT : HResultFromErrno(errno);
    const std::string prefix = folder.empty() ? std::string() : folder == "/" ? folder : folder + "/";
    errno = 0;
    while (const dirent* entry = ::readdir(dir.dir)) {
        const std::string match = entry->d_name;
        if (match != "." && match != ".." && WildcardMatches(name, match)) {
            aMatches.push_back(prefix + match);
            aFound = true;
        }
        errno = 0;
    }
    return errno != 0 ? HResultFromErrno(errno) : S_OK_RESULT;
}

}  // namespace

bool Tvx_FileOperation::CheckResult(HResult aResult) {
    if (Failed(aResult)) DoError(aResult);
    return Succeeded(aResult);
}

void Tvx_FileOperation::DoError(HResult aErrorCode) {
    if (OnError) OnError(*this, aErrorCode);
    if (OnErrorAction) OnErrorAction(*this, aErrorCode);
}

void Tvx_FileOperation::DoProgress(std::int32_t aWorkTotal, std::int32_t aWorkSoFar,
                                   const Ivx_FileOperationProgressInfo& aInfo) {
    if (OnProgress) OnProgress(*this, aWorkTotal, aWorkSoFar, aInfo);
    if (OnProgressAction) OnProgressAction(*this, aWorkTotal, aWorkSoFar, aInfo);
}

void Tvx_FileOperation::DoStartOperations() {
    if (OnStartOperations) OnStartOperations(*this);
}

void Tvx_FileOperation::DoFinishOperations() {
    if (OnFinishOperations) OnFinishOperations(*this);
}

void Tvx_FileOperation::DoAborted() {
    if (OnAborted) OnAborted(*this);
}

bool Tvx_FileOperation::Execute() {
    cancel_ = false;
    aborted_ = false;
    ShellFileOperation shell(options_);
    HResult hr = S_OK_RESULT;
    for (std::size_t i = 0; i < operations_.Count(); ++i) {
        const Tvx_FileOperationItem& item = operations_[i];
        if (!CheckResult(hr)) continue;  // after a failure every later item is skipped
        ShellQueuedItem queued;
        queued.type = item.OperationType();
        queued.folder = FolderPart(item.Destination());
        queued.name = FileNamePart(item.Destination());
        if (item.OperationType() == Tvx_FileOperationType::foNew) {
            queued.attributes = item.FileAttributes();
            shell.Queue(queued);
            continue;
        }
        std::vector<std::string> matches;
        bool found = false;
        hr = expandSource(item.Source(), matches, queued.wildcardMatch, found);
        // A named item that is not there is nothing to delete, but it cannot be copied,
        // moved or renamed: that would report success for work never done.
        if (Succeeded(hr) && !found && !queued.wildcardMatch && item.OperationType() != Tvx_FileOperationType::foDelete)
            hr = HResultFromErrno(ENOENT);
        for (const auto& match : matches) {
            if (!CheckResult(hr)) continue;
            queued.source = match;
            shell.Queue(queued);
        }
    }
    if (CheckResult(hr)) {
        std::shared_ptr<Tvx_CustomFileOperationProgressSink> sink = FileOperationProgressSink;
        if (!sink) sink = std::make_shared<Tvx_DefaultFileOperationProgressSink>(*this);
        hr = shell.PerformOperations(*sink, cancel_);
        aborted_ = shell.AnyOperationsAborted();
        if (aborted_) DoAborted();
    }
    return CheckResult(hr) && !aborted_;
}

}  // namespace vexa
