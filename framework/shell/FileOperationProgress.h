#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/shell/FileOperationOptions.h"
#include "framework/shell/ShellResult.h"

namespace vexa {

// One file-system item named in a progress report.
struct Tvx_ItemInfo {
    std::string Name;      // the item's own name
    std::string FullName;  // its full path
};

// What the item in work is: the source and destination items where there are such,
// the operation and the name the item gets.
struct Tvx_ProgressInfo {
    std::optional<Tvx_ItemInfo> Source;
    std::optional<Tvx_ItemInfo> Destination;
    Tvx_FileOperationType OperationType = Tvx_FileOperationType::foCopy;
    std::string NewName;
};
using Ivx_FileOperationProgressInfo = std::shared_ptr<const Tvx_ProgressInfo>;

// Receives the notifications of a running batch. Every method does nothing and
// answers success; a failure answer ends the batch with that result. A method may
// also raise: the batch stops cleanly (no half-written target) and the exception
// reaches the caller of the batch.
//
// Pre-callbacks come once per file-system item before it is worked on (also for the
// items inside a folder); post-callbacks after it, with the item's result.
// UpdateProgress reports the total work and the work done so far (bytes copied plus
// one unit per item and step); the figures are scaled down to fit 32 bits.
class Tvx_CustomFileOperationProgressSink {
public:
    virtual ~Tvx_CustomFileOperationProgressSink() = default;
    virtual HResult StartOperations() { return S_OK_RESULT; }
    virtual HResult FinishOperations(HResult /*aResult*/) { return S_OK_RESULT; }
    virtual HResult PreRenameItem(const std::string& /*aItem*/, const std::string& /*aNewName*/) {
        return S_OK_RESULT;
    }
    virtual HResult PostRenameItem(const std::string& /*aItem*/, const std::string& /*aNewName*/,
                                   HResult /*aResult*/) {
        return S_OK_RESULT;
    }
    virtual HResult PreMoveItem(const std::string& /*aItem*/, const std::string& /*aDestinationFolder*/,
                                const std::string& /*aNewName*/) {
        return S_OK_RESULT;
    }
    virtual HResult PostMoveItem(const std::string& /*aItem*/, const std::string& /*aDestinationFolder*/,
                                 const std::string& /*aNewName*/, HResult /*aResult*/) {
        return S_OK_RESULT;
    }
    virtual HResult PreCopyItem(const std::string& /*aItem*/, const std::string& /*aDestinationFolder*/,
                                const std::string& /*aNewName*/) {
        return S_OK_RESULT;
    }
    virtual HResult PostCopyItem(const std::string& /*aItem*/, const std::string& /*aDestinationFolder*/,
                                 const std::string& /*aNewName*/, HResult /*aResult*/) {
        return S_OK_RESULT;
    }
    virtual HResult PreDeleteItem(const std::string& /*aItem*/) { return S_OK_RESULT; }
    virtual HResult PostDeleteItem(const std::string& /*aItem*/, HResult /*aResult*/) { return S_OK_RESULT; }
    virtual HResult PreNewItem(const std::string& /*aDestinationFolder*/, const std::string& /*aNewName*/) {
        return S_OK_RESULT;
    }
    virtual HResult PostNewItem(const std::string& /*aDestinationFolder*/, const std::string& /*aNewName*/,
                                HResult /*aResult*/) {
        return S_OK_RESULT;
    }
    virtual HResult UpdateProgress(std::int32_t /*aWorkTotal*/, std::int32_t /*aWorkSoFar*/) {
        return S_OK_RESULT;
    }
};

}  // namespace vexa
