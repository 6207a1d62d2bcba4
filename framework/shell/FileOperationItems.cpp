#include "framework/shell/FileOperationItems.h"

namespace vexa {

std::string FileNamePart(const std::string& aPath) {
    const auto slash = aPath.rfind('/');
    return slash == std::string::npos ? aPath : aPath.substr(slash + 1);
}

std::string FolderPart(const std::string& aPath) {
    const auto slash = aPath.rfind('/');
    if (slash == std::string::npos) return {};
    std::string folder = aPath.substr(0, slash);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder.empty() ? "/" : folder;
}

void Tvx_FileOperationItem::SetTemplate(const std::string& aValue) { FTemplate = FileNamePart(aValue); }

Tvx_FileOperationItem& Tvx_FileOperationItems::add(Tvx_FileOperationType aType, const std::string& aSource,
                                                   const std::string& aDestination) {
    auto item = std::make_unique<Tvx_FileOperationItem>();
    item->SetOperationType(aType);
    item->SetSource(aSource);
    item->SetDestination(aDestination);
    items_.push_back(std::move(item));
    return *items_.back();
}

Tvx_FileOperationItem& Tvx_FileOperationItems::AddCopyOperation(const std::string& aSource,
                                                                const std::string& aDestination) {
    return add(Tvx_FileOperationType::foCopy, aSource, aDestination);
}

Tvx_FileOperationItem& Tvx_FileOperationItems::AddMoveOperation(const std::string& aSource,
                                                                const std::string& aDestination) {
    return add(Tvx_FileOperationType::foMove, aSource, aDestination);
}

Tvx_FileOperationItem& Tvx_FileOperationItems::AddDeleteOperation(const std::string& aSource) {
    return add(Tvx_FileOperationType::foDelete, aSource, {});
}

Tvx_FileOperationItem& Tvx_FileOperationItems::AddRenameOperation(const std::string& aSource,
                                                                  const std::string& aNewName) {
    return add(Tvx_FileOperationType::foRename, aSource, aNewName);
}

Tvx_FileOperationItem& Tvx_FileOperationItems::AddNewOperation(const std::string& aDestination,
                                                               std::uint32_t aFileAttributes,
                                                               const std::string& aTemplateName) {
    auto& item = add(Tvx_FileOperationType::foNew, {}, aDestination);
    item.SetFileAttributes(aFileAttributes);
    item.SetTemplate(aTemplateName);
    return item;
}

}  // namespace vexa
