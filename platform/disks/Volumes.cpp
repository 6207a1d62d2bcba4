#include "platform/disks/Volumes.h"

#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vexa::platform {

namespace {

// mountinfo escapes blank, tab, newline and backslash as three octal digits.
std::string unescapeOctal(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

std::string normalise(const std::string& path) {
    std::string p = std::filesystem::path(path).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Whether mountPoint is a component-wise prefix of path (both normalised).
bool isPrefix(const std::string& mountPoint, const std::string& path) {
    if (mountPoint == "/") return !path.empty() && path[0] == '/';
    if (path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
    return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

std::optional<MountedVolume> holder(const std::vector<MountedVolume>& volumes, const std::string& absolutePath) {
    const std::string path = normalise(absolutePath);
    std::optional<MountedVolume> best;
    std::size_t bestLen = 0;
    for (const auto& v : volumes) {
        const std::string mp = normalise(v.mountPoint);
        // Later mounts on the same point hide earlier ones, hence ">=".
        if (isPrefix(mp, path) && (!best || mp.size() >= bestLen)) {
            best = v;
            bestLen = mp.size();
        }
    }
    return best;
}

}  // namespace

bool queryDiskSpace(const std::string& path, DiskSpace& space) {
    struct statvfs st {};
    if (path.empty() || ::statvfs(path.c_str(), &st) != 0) return false;
    const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    space.freeToCaller = static_cast<std::uint64_t>(st.f_bavail) * unit;
    space.totalFree = static_cast<std::uint64_t>(st.f_bfree) * unit;
    space.total = static_cast<std::uint64_t>(st.f_blocks) * unit;
    return true;
}

std::vector<MountedVolume> parseMountInfo(const std::string& text) {
    std::vector<MountedVolume> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        std::istringstream ls(line);
        std::vector<std::string> f;
        std::string w;
        while (ls >> w) f.push_back(w);
        if (f.size() < 7) continue;
        std::size_t sep = 6;
        while (sep < f.size() && f[sep] != "-") ++sep;
        if (sep + 1 >= f.size()) continue;
        MountedVolume v;
        v.deviceNumber = f[2];
        v.mountPoint = unescapeOctal(f[4]);
        if (sep + 1 < f.size()) v.fsType = f[sep + 1];
        if (sep + 2 < f.size()) v.source = unescapeOctal(f[sep + 2]);
        out.push_back(std::move(v));
    }
    return out;
}

std::vector<MountedVolume> mountedVolumes() {
    std::ifstream in("/proc/self/mountinfo");
    if (!in) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    return parseMountInfo(ss.str());
}

std::optional<MountedVolume> volumeOfPath(const std::string& absolutePath) {
    return holder(mountedVolumes(), absolutePath);
}

VolumeCatalog::VolumeCatalog() : volumes_(mountedVolumes()) {}

std::optional<MountedVolume> VolumeCatalog::VolumeByMountPoint(const std::string& mountPoint) const {
    if (mountPoint.empty()) return std::nullopt;
    const std::string want = normalise(mountPoint);
    for (const auto& v : volumes_)
        if (normalise(v.mountPoint) == want) return v;
    return std::nullopt;
}

std::optional<MountedVolume> VolumeCatalog::VolumeOfPath(const std::string& absolutePath) const {
    return holder(volumes_, absolutePath);
}

}  // namespace vexa::platform
