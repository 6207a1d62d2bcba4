#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/shell/FileOperationItems.h"
#include "framework/shell/FileOperationOptions.h"
#include "framework/shell/FileOperationProgress.h"
#include "framework/shell/ShellResult.h"

namespace vexa {

class Tvx_FileOperation;

// Handlers come in pairs: an event (a method of an owner, bound into the function) and
// an action; the event runs first. Both are optional.
using Tvx_FileOperationProgressEvent = std::function<void(Tvx_FileOperation& Sender, std::int32_t aWorkTotal,
                                                          std::int32_t aWorkSoFar,
                                                          const Ivx_FileOperationProgressInfo& aInfo)>;
using Tvx_FileOperationProgressAction = Tvx_FileOperationProgressEvent;
using Tvx_FileOperationErrorEvent = std::function<void(Tvx_FileOperation& Sender, HResult ErrorCode)>;
using Tvx_FileOperationErrorAction = Tvx_FileOperationErrorEvent;
using Tvx_FileOperationNotifyEvent = std::function<void(Tvx_FileOperation& Sender)>;

// A batch of file operations: fill Operations, set Options and handlers, Execute. The
// queued items stay after a run, so Execute may run them again.
//
// Sources may hold "*" and "?" in their last part ("*.*" matches every name); a
// wildcard that matches nothing is no error, nor is deleting an item that is not
// there; copying, moving or renaming a named item that is not there fails with "No
// such file or directory". Matching is exact in case, as the file system is.
//
// Options that act: fofFilesOnly (folders matched by a wildcard are left alone),
// fofNoConfirmation (a copy or move replaces the item in its way; a rename never
// replaces one), fofNoRecursion (a folder is copied with its files only; a folder
// holding folders is not deleted), fofRenameOnCollision, fofxKeepNewerFile,
// fofxEarlyFailure (the first failure ends the batch; without it the batch goes on,
// inside folders too, and Execute gives false). Every other option is accepted and has no
// effect here: there is no dialog to show or suppress, no recycle bin (delete is
// permanent), no undo, no elevation; missing target folders are always created.
//
// Handlers run in the thread that runs Execute. A handler may raise: the batch stops,
// the item in work is cleaned up (no half-written target) and the exception passes to
// the caller of Execute.
class Tvx_FileOperation {
public:
    Tvx_FileOperation() = default;
    Tvx_FileOperation(const Tvx_FileOperation&) = delete;
    Tvx_FileOperation& operator=(const Tvx_FileOperation&) = delete;

    // True when every step succeeded and nothing was aborted. Failures reach OnError and
    // OnErrorAction at every check that sees them (so one failure may be reported more
    // than once); the first failure ends the queueing and makes the result False.
    bool Execute();
    // Asks a running Execute to stop at its next step; any thread may call it. A call
    // made before Execute has no effect on that run.
    void Cancel() { cancel_ = true; }

    bool Aborted() const { return aborted_; }
    bool Cancelled() const { return cancel_.load(); }
    Tvx_FileOperationItems& Operations() { return operations_; }
    const Tvx_FileOperationItems& Operations() const { return operations_; }
    Tvx_FileOperationOptions Options() const { return options_; }
    void SetOptions(Tvx_FileOperationOptions aOptions) { options_ = aOptions; }

    // A sink of the caller's that replaces the default one (the progress, start and
    // finish handlers are not called then).
    std::shared_ptr<Tvx_CustomFileOperationProgressSink> FileOperationProgressSink;
    Tvx_FileOperationProgressEvent OnProgress;
    Tvx_FileOperationProgressAction OnProgressAction;
    Tvx_FileOperationNotifyEvent OnStartOperations;
    Tvx_FileOperationNotifyEvent OnFinishOperations;
    Tvx_FileOperationErrorEvent OnError;
    Tvx_FileOperationErrorAction OnErrorAction;
    Tvx_FileOperationNotifyEvent OnAborted;

    // Used by the default sink.
    void DoProgress(std::int32_t aWorkTotal, std::int32_t aWorkSoFar, const Ivx_FileOperationProgressInfo& aInfo);
    void DoStartOperations();
    void DoFinishOperations();

private:
    bool CheckResult(HResult aResult);
    void DoError(HResult aErrorCode);
    void DoAborted();

    Tvx_FileOperationItems operations_;
    Tvx_FileOperationOptions options_;
    bool aborted_ = false;
    std::atomic<bool> cancel_{false};
};

}  // namespace vexa
