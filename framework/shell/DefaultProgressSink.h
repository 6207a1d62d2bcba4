#pragma once
#include <cstdint>
#include <string>

#include "framework/shell/FileOperationProgress.h"

namespace vexa {

class Tvx_FileOperation;

// The sink a batch uses when the caller gives none: it passes start, finish and progress
// on to the operation's handlers, with the information of the item in work.
class Tvx_DefaultFileOperationProgressSink : public Tvx_CustomFileOperationProgressSink {
public:
    explicit Tvx_DefaultFileOperationProgressSink(Tvx_FileOperation& aFileOperation) : fop_(aFileOperation) {}

    HResult StartOperations() override;
    HResult FinishOperations(HResult aResult) override;
    HResult PreRenameItem(const std::string& aItem, const std::string& aNewName) override;
    HResult PreMoveItem(const std::string& aItem, const std::string& aDestinationFolder,
                        const std::string& aNewName) override;
    HResult PreCopyItem(const std::string& aItem, const std::string& aDestinationFolder,
                        const std::string& aNewName) override;
    HResult PreDeleteItem(const std::string& aItem) override;
    HResult PreNewItem(const std::string& aDestinationFolder, const std::string& aNewName) override;
    HResult UpdateProgress(std::int32_t aWorkTotal, std::int32_t aWorkSoFar) override;

private:
    void makeInfo(Tvx_FileOperationType aType, const std::string& aSource, const std::string& aDestination,
                  const std::string& aNewName);

    Tvx_FileOperation& fop_;  // not owned: the operation outlives its run
    Ivx_FileOperationProgressInfo current_;
};

}  // namespace vexa
