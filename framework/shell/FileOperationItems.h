#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/shell/FileOperationOptions.h"

namespace vexa {

// One queued operation.
// - Source: the source path (copy, move, delete, rename); "*" and "?" may stand in its
//   last part. Empty for new items.
// - Destination: copy and move: the target path, whose folder part is the target folder
//   and whose file-name part the name the item gets there (empty: its own name);
//   rename: the new name (only its file-name part counts); new: the full path of the
//   item to create; delete: empty.
class Tvx_FileOperationItem {
public:
    const std::string& Source() const { return FSource; }
    void SetSource(std::string aValue) { FSource = std::move(aValue); }
    const std::string& Destination() const { return FDestination; }
    void SetDestination(std::string aValue) { FDestination = std::move(aValue); }
    Tvx_FileOperationType OperationType() const { return FOperationType; }
    void SetOperationType(Tvx_FileOperationType aValue) { FOperationType = aValue; }
    // File attributes of a new item (16: a directory).
    std::uint32_t FileAttributes() const { return FFileAttributes; }
    void SetFileAttributes(std::uint32_t aValue) { FFileAttributes = aValue; }
    const std::string& Template() const { return FTemplate; }
    // Stores only the file-name part of aValue.
    void SetTemplate(const std::string& aValue);

private:
    std::string FSource;
    std::string FDestination;
    Tvx_FileOperationType FOperationType = Tvx_FileOperationType::foCopy;
    std::uint32_t FFileAttributes = 0;
    std::string FTemplate;
};

// The ordered list of queued operations; it owns its items. The Add operations check
// nothing: problems surface when the batch runs.
class Tvx_FileOperationItems {
public:
    Tvx_FileOperationItem& AddCopyOperation(const std::string& aSource, const std::string& aDestination);
    Tvx_FileOperationItem& AddMoveOperation(const std::string& aSource, const std::string& aDestination);
    Tvx_FileOperationItem& AddDeleteOperation(const std::string& aSource);
    Tvx_FileOperationItem& AddRenameOperation(const std::string& aSource, const std::string& aNewName);
    Tvx_FileOperationItem& AddNewOperation(const std::string& aDestination, std::uint32_t aFileAttributes,
                                           const std::string& aTemplateName);

    std::size_t Count() const { return items_.size(); }
    Tvx_FileOperationItem& operator[](std::size_t i) { return *items_.at(i); }
    const Tvx_FileOperationItem& operator[](std::size_t i) const { return *items_.at(i); }
    void Delete(std::size_t i) { items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i)); }
    void Clear() { items_.clear(); }

private:
    Tvx_FileOperationItem& add(Tvx_FileOperationType aType, const std::string& aSource,
                               const std::string& aDestination);
    std::vector<std::unique_ptr<Tvx_FileOperationItem>> items_;
};

// The file-name part of a path ("/a/b.txt" gives "b.txt", "/a/" gives "").
std::string FileNamePart(const std::string& aPath);
// The folder part without a trailing delimiter ("/a/b.txt" gives "/a"; "/b" gives "/";
// "b" gives "").
std::string FolderPart(const std::string& aPath);

}  // namespace vexa
