#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexa::platform {

// One mounted file system, as /proc/self/mountinfo lists it.
struct MountedVolume {
    std::string mountPoint;   // unescaped ("\040" becomes a blank)
    std::string source;       // the mount source, e.g. "/dev/sda1" or "tmpfs"
    std::string fsType;       // e.g. "ext4"
    std::string deviceNumber; // "major:minor"
};

// Sizes of a file system from statvfs.
struct DiskSpace {
    std::uint64_t freeToCaller = 0;  // blocks available to unprivileged users
    std::uint64_t totalFree = 0;
    std::uint64_t total = 0;
};

// statvfs on the path as given; false when the call fails.
bool queryDiskSpace(const std::string& path, DiskSpace& space);

// Every mount of this process's mount namespace in the order the kernel lists them;
// empty when the table cannot be read.
std::vector<MountedVolume> mountedVolumes();

// The mount that holds an absolute path: the last listed mount whose mount point is the
// longest prefix (by path components) of the lexically normalised path.
std::optional<MountedVolume> volumeOfPath(const std::string& absolutePath);

// The stand-in for the platform's volume catalogue: a snapshot of the mount table with
// the two queries the tool box runs against it.
class VolumeCatalog {
public:
    VolumeCatalog();
    const std::vector<MountedVolume>& Volumes() const { return volumes_; }
    // The first volume whose mount point equals mountPoint (trailing "/" ignored).
    std::optional<MountedVolume> VolumeByMountPoint(const std::string& mountPoint) const;
    // The volume holding an absolute path (longest mount-point prefix).
    std::optional<MountedVolume> VolumeOfPath(const std::string& absolutePath) const;

private:
    std::vector<MountedVolume> volumes_;
};

// Parses the text of a mountinfo file (exposed for tests).
std::vector<MountedVolume> parseMountInfo(const std::string& text);

}  // namespace vexa::platform
