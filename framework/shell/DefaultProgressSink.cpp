#include "framework/shell/DefaultProgressSink.h"

#include <filesystem>

#include "framework/shell/FileOperation.h"

namespace vexa {

namespace {
// An absolute path without empty, "." or ".." parts and without a trailing delimiter:
// the full name as it stands (most paths of a batch over a tree are such).
bool isPlainAbsolute(const std::string& aPath) {
    if (aPath.size() < 2 || aPath.front() != '/' || aPath.back() == '/') return false;
    for (std::size_t at = 0; at != std::string::npos;) {
        const std::size_t next = aPath.find('/', at + 1);
        const std::size_t length = (next == std::string::npos ? aPath.size() : next) - at - 1;
        const char* part = aPath.data() + at + 1;
        if (length == 0 || (length == 1 && part[0] == '.') || (length == 2 && part[0] == '.' && part[1] == '.'))
            return false;
        at = next;
    }
    return true;
}

std::optional<Tvx_ItemInfo> itemInfo(const std::string& aPath) {
    if (aPath.empty()) return std::nullopt;
    Tvx_ItemInfo info;
    if (isPlainAbsolute(aPath)) {
        info.FullName = aPath;
        info.Name = aPath.substr(aPath.rfind('/') + 1);
        return info;
    }
    const std::filesystem::path path(aPath);
    info.FullName = std::filesystem::absolute(path).lexically_normal().string();
    info.Name = path.filename().string();
    if (info.Name.empty()) info.Name = info.FullName;
    return info;
}
}  // namespace

void Tvx_DefaultFileOperationProgressSink::makeInfo(Tvx_FileOperationType aType, const std::string& aSource,
                                                    const std::string& aDestination, const std::string& aNewName) {
    current_.reset();
    auto info = std::make_shared<Tvx_ProgressInfo>();
    info->Source = itemInfo(aSource);
    info->Destination = itemInfo(aDestination);
    info->OperationType = aType;
    info->NewName = aNewName;
    current_ = std::move(info);
}

HResult Tvx_DefaultFileOperationProgressSink::StartOperations() {
    fop_.DoStartOperations();
    return S_OK_RESULT;
}

HResult Tvx_DefaultFileOperationProgressSink::FinishOperations(HResult) {
    fop_.DoFinishOperations();
    return S_OK_RESULT;
}

HResult Tvx_DefaultFileOperationProgressSink::PreRenameItem(const std::string& aItem, const std::string& aNewName) {
    makeInfo(Tvx_FileOperationType::foRename, aItem, {}, aNewName);
    return S_OK_RESULT;
}

HResult Tvx_DefaultFileOperationProgressSink::PreMoveItem(const std::string& aItem, const std::string& aDestinationFolder,
                                                          const std::string& aNewName) {
    makeInfo(Tvx_FileOperationType::foMove, aItem, aDestinationFolder, aNewName);
    return S_OK_RESULT;
}

HResult Tvx_DefaultFileOperationProgressSink::PreCopyItem(const std::string& aItem, const std::string& aDestinationFolder,
                                                          const std::string& aNewName) {
    makeInfo(Tvx_FileOperationType::foCopy, aItem, aDestinationFolder, aNewName);
    return S_OK_RESULT;
}

HResult Tvx_DefaultFileOperationProgressSink::PreDeleteItem(const std::string& aItem) {
    makeInfo(Tvx_FileOperationType::foDelete, aItem, {}, {});
    return S_OK_RESULT;
}

HResult Tvx_DefaultFileOperationProgressSink::PreNewItem(const std::string& aDestinationFolder,
                                                         const std::string& aNewName) {
    makeInfo(Tvx_FileOperationType::foNew, {}, aDestinationFolder, aNewName);
    return S_OK_RESULT;
}

HResult Tvx_DefaultFileOperationProgressSink::UpdateProgress(std::int32_t aWorkTotal, std::int32_t aWorkSoFar) {
    if (aWorkTotal > 0 && aWorkSoFar > 0) fop_.DoProgress(aWorkTotal, aWorkSoFar, current_);
    return S_OK_RESULT;
}

}  // namespace vexa
