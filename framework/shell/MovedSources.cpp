#include "framework/shell/MovedSources.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "framework/shell/FileSystemSteps.h"

namespace vexa::filesteps {

void MovedSources::Note(std::string aPath, const struct stat& aStat) {
    entries_.push_back(Entry{std::move(aPath), aStat.st_dev, aStat.st_ino, static_cast<mode_t>(aStat.st_mode & S_IFMT),
                             aStat.st_size, aStat.st_mtim});
}

void MovedSources::Forget(std::size_t aMark) {
    if (aMark < entries_.size()) entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(aMark), entries_.end());
}

void MovedSources::Remove() const {
    int failure = 0;
    for (const auto& entry : entries_) {
        struct stat now;
        if (::lstat(entry.path.c_str(), &now) != 0) {
            if (errno != ENOENT && failure == 0) failure = errno;
            continue;
        }
        if (now.st_dev != entry.device || now.st_ino != entry.inode || (now.st_mode & S_IFMT) != entry.type)
            continue;  // another item took its place meanwhile
        if (S_ISDIR(now.st_mode)) {
            // Still holding an entry that did not arrive (or one put there meanwhile).
            if (::rmdir(entry.path.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT &&
                failure == 0)
                failure = errno;
            continue;
        }
        if (S_ISREG(now.st_mode) &&
            (now.st_size != entry.size || now.st_mtim.tv_sec != entry.modified.tv_sec ||
             now.st_mtim.tv_nsec != entry.modified.tv_nsec))
            continue;  // written to since its copy was taken
        if (::unlink(entry.path.c_str()) != 0 && errno != ENOENT && failure == 0) failure = errno;
    }
    if (failure != 0) Fail(failure);
}

}  // namespace vexa::filesteps
