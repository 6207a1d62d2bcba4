#pragma once
#include <cstdint>
#include <limits>
#include <string>

#include "framework/toolbox/Toolbox.h"

namespace vexa {

// The guardian program's reduced tool box: nine operations. Where it differs from
// TToolbox: the sizes are signed and a failed query gives the lowest 64-bit value, and
// CheckMinimalDiskSpace is a plain signed comparison with GetFreeDiskSpace (no path
// expansion, no fallbacks), so a failed query gives false for every byte count that is
// not negative. The other six operations are those of TToolbox.
class TGuardianToolbox {
public:
    static constexpr std::int64_t kFailed = std::numeric_limits<std::int64_t>::min();

    static bool CheckMinimalDiskSpace(const std::string& aDirectory, std::int64_t aNumberOfBytes) {
        return GetFreeDiskSpace(aDirectory) >= aNumberOfBytes;
    }
    static int CompareFilesByVersionAndFileDate(const std::string& aFileName1, const std::string& aFileName2) {
        return TToolbox::CompareFilesByVersionAndFileDate(aFileName1, aFileName2);
    }
    static std::int64_t FileSize(const std::string& aFileName);
    static std::int64_t GetFreeDiskSpace(const std::string& aDirectory);
    static std::int64_t GetTotalDiskSpace(const std::string& aDirectory);
    static std::string ParentFolder(const std::string& aFolder) { return TToolbox::ParentFolder(aFolder); }
    static std::string ExpandEnvironmentVar(const std::string& Value) { return TToolbox::ExpandEnvironmentVar(Value); }
    static bool FolderCheckWriteAccess(const std::string& aFolderName) {
        return TToolbox::FolderCheckWriteAccess(aFolderName);
    }
    static std::string TrimText(const std::string& aText, int aMaxSize, const std::string& aEndEllipsisText) {
        return TToolbox::TrimText(aText, aMaxSize, aEndEllipsisText);
    }
};

}  // namespace vexa
