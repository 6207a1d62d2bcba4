#include "framework/process/FileVersionNumbers.h"

#include "framework/process/Environment.h"
#include "framework/version/ElfSection.h"
#include "framework/version/VersionBlock.h"

namespace vexa {

TFileVersionNumbers GetFileVersionNumbers(const std::string& FileName) {
    TFileVersionNumbers result;
    try {
        const auto section = version::readElfSection(ExpandEnvironmentText(FileName), version::kSectionName);
        if (!section) return result;
        const auto block = version::findBlock(*section);
        if (!block) return result;
        result.Major = block->fileVersion[0];
        result.Minor = block->fileVersion[1];
        result.Release = block->fileVersion[2];
        result.Build = block->fileVersion[3];
    } catch (...) {
    }
    return result;
}

}  // namespace vexa
