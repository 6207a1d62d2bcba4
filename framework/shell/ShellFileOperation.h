#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/shell/FileOperationOptions.h"
#include "framework/shell/FileOperationProgress.h"
#include "framework/shell/ShellResult.h"

namespace vexa {

// One file-system item queued for a batch (a wildcard is already expanded).
struct ShellQueuedItem {
    Tvx_FileOperationType type = Tvx_FileOperationType::foCopy;
    std::string source;  // copy, move, delete, rename
    std::string folder;  // copy, move, new: the destination folder ("" is the working folder)
    std::string name;    // copy, move: the name at the destination ("" keeps the source's); rename, new: the name
    std::uint32_t attributes = 0;  // new: 16 makes a folder, anything else an empty file
    bool wildcardMatch = false;    // found through a wildcard (the files-only option skips folders then)
};

// Runs a batch of file-system operations over the file system, the way the platform's
// Shell ran them:
// - no half-written target: a copy is written under a temporary name in the target
//   folder and renamed into place when complete (a folder copied afresh is built under
//   a temporary name, the entries inside it under their own names, and renamed into
//   place whole; a failed entry is removed from it); a copy that replaces a file is
//   flushed before it takes the file's place; a move within one file system is a
//   rename, across file systems a copy into place followed by the removal of what
//   arrived whole in the target, so a failed move leaves the source, and an entry of a
//   folder that could not be copied stays in the source (with the folders above it);
// - missing target folders are created;
// - links are never followed into: a link is copied, moved or deleted as the link; a
//   delete or move walks through folders held open, so a folder swapped meanwhile for a
//   link is left alone and its item fails with "Not a directory" (for another folder,
//   "Stale file handle");
// - delete is permanent (there is no recycle bin);
// - collisions of a copy or move: folders merge; otherwise rename on collision gives the
//   new item a free name "name (2).ext", keep newer leaves a newer target alone, no
//   confirmation replaces the target, and without any of them the item fails with "File
//   exists"; a rename never replaces another item: it fails with "File exists" unless
//   rename on collision gives it a free name (no confirmation changes nothing there);
// - a failure ends the batch only with early failure; otherwise the batch goes on, also
//   inside a folder with the folder's other entries, every failure reaches the post
//   notification of its item, and the batch's result is the first failure;
// - a cancel request stops at the next step; the batch then reports aborted;
// - progress goes to the sink after every item and, within a large file, after every
//   MiB copied.
class ShellFileOperation {
public:
    explicit ShellFileOperation(Tvx_FileOperationOptions aOptions) : options_(aOptions) {}

    void Queue(ShellQueuedItem aItem) { items_.push_back(std::move(aItem)); }
    std::size_t QueuedCount() const { return items_.size(); }

    // Runs the queued items in order, reporting to aSink. Exceptions raised by the sink
    // pass on after the step in work has been cleaned up.
    HResult PerformOperations(Tvx_CustomFileOperationProgressSink& aSink, const std::atomic<bool>& aCancel);
    // The last run was stopped by a cancel request or by the sink.
    bool AnyOperationsAborted() const { return aborted_; }

private:
    Tvx_FileOperationOptions options_;
    std::vector<ShellQueuedItem> items_;
    bool aborted_ = false;
};

}  // namespace vexa
