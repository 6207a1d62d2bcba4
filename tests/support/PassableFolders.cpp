#include "tests/support/PassableFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace vexa::test {

namespace fs = std::filesystem;

namespace {

// The first folder from "/" down to `path` (itself included) that others cannot pass.
fs::path firstClosed(const fs::path& path) {
    auto passable = [](const fs::path& f) {
        struct stat st {};
        return ::stat(f.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IXOTH) != 0;
    };
    fs::path way = path.root_path();
    if (!passable(way)) return way;
    for (const auto& part : path.relative_path()) {
        if (part.empty()) continue;
        way /= part;
        if (!passable(way)) return way;
    }
    return {};
}

}  // namespace

fs::path ClosedFolderOnTheWayTo(const fs::path& folder) {
    // The way as written (a link's own folders must be passed too), then the folders a
    // link leads through.
    const fs::path written = fs::absolute(folder).lexically_normal();
    if (fs::path closed = firstClosed(written); !closed.empty()) return closed;
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(written, ec);
    if (ec) return written;
    return firstClosed(real);
}

std::optional<fs::path> PassableBase(const fs::path& candidate, std::string& why) {
    std::vector<fs::path> bases{candidate};
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (!ec) bases.push_back(temp);
    bases.insert(bases.end(), {"/tmp", "/var/tmp"});
    for (const fs::path& base : bases)
        if (!base.empty() && fs::is_directory(base, ec) && ClosedFolderOnTheWayTo(base).empty()) return base;
    why = "no folder that other users can pass: " + ClosedFolderOnTheWayTo(candidate).string() +
          " lets only its owner in, and so do the folders on the way to /tmp and /var/tmp";
    return std::nullopt;
}

fs::path PassableTempBase() {
    const char* processRoot = std::getenv("VEXA_TEST_PROCESS_ROOT");
    const fs::path candidate = processRoot && *processRoot ? fs::path(processRoot) / "tmp" : fs::temp_directory_path();
    std::string why;
    const auto base = PassableBase(candidate, why);
    if (!base) throw std::runtime_error(why);
    return *base;
}

PassableFile::PassableFile(const fs::path& file) : path_(file) {
    const fs::path closed = ClosedFolderOnTheWayTo(file.parent_path());
    if (closed.empty()) return;
    std::string pattern = (PassableTempBase() / "vexa-passable-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    folder_ = pattern;
    // Others may pass, not list.
    fs::permissions(folder_, fs::perms(0711));
    path_ = folder_ / file.filename();
    // A link costs nothing; a copy where the link cannot be made (another file system).
    std::error_code ec;
    fs::create_hard_link(file, path_, ec);
    if (ec) fs::copy_file(file, path_);
}

PassableFile::~PassableFile() {
    if (folder_.empty()) return;
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

}  // namespace vexa::test
