#include "framework/toolbox/GuardianToolbox.h"

#include <sys/stat.h>

#include "platform/disks/Volumes.h"

namespace vexa {

std::int64_t TGuardianToolbox::FileSize(const std::string& aFileName) {
    struct stat st {};
    if (aFileName.empty() || ::stat(aFileName.c_str(), &st) != 0) return kFailed;
    return S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
}

std::int64_t TGuardianToolbox::GetFreeDiskSpace(const std::string& aDirectory) {
    platform::DiskSpace s;
    return platform::queryDiskSpace(aDirectory, s) ? static_cast<std::int64_t>(s.freeToCaller) : kFailed;
}

std::int64_t TGuardianToolbox::GetTotalDiskSpace(const std::string& aDirectory) {
    platform::DiskSpace s;
    return platform::queryDiskSpace(aDirectory, s) ? static_cast<std::int64_t>(s.total) : kFailed;
}

}  // namespace vexa
