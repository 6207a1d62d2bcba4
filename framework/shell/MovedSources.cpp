#include "framework/shell/MovedSources.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "framework/shell/FileSystemSteps.h"

namespace vexa::filesteps {

namespace {

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

void MovedSources::Note(std::string aPath, const struct stat& aStat) {
    entries_.push_back(Entry{std::move(aPath), aStat.st_dev, aStat.st_ino, static_cast<mode_t>(aStat.st_mode & S_IFMT),
                             aStat.st_size, aStat.st_mtim, aStat.st_ctim});
}

void MovedSources::Forget(std::size_t aMark) {
    if (aMark < entries_.size()) entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(aMark), entries_.end());
}

bool MovedSources::Unchanged(const Entry& aEntry, const struct stat& aNow) {
    if (aNow.st_dev != aEntry.device || aNow.st_ino != aEntry.inode || (aNow.st_mode & S_IFMT) != aEntry.type)
        return false;  // another item took its place meanwhile
    if (S_ISDIR(aNow.st_mode)) return true;  // its own entries decide, and only an empty one goes
    // Size and modification time can be put back by whoever writes to the file; the
    // change time cannot: every write, and every setting of the times, moves it on.
    if (!sameTime(aNow.st_ctim, aEntry.changed)) return false;
    return !S_ISREG(aNow.st_mode) || (aNow.st_size == aEntry.size && sameTime(aNow.st_mtim, aEntry.modified));
}

void MovedSources::Remove() const {
    int failure = 0;
    // Every file is judged before any goes: removing one link of a file moves the change
    // time of its other links on, which would make them look written to.
    std::vector<bool> copied(entries_.size(), false);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (S_ISDIR(entries_[i].type)) continue;  // judged when its turn comes, after its entries
        struct stat now;
        if (::lstat(entries_[i].path.c_str(), &now) != 0) {
            if (errno != ENOENT && failure == 0) failure = errno;
            continue;
        }
        copied[i] = Unchanged(entries_[i], now);
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        if (!S_ISDIR(entry.type)) {
            if (copied[i] && ::unlink(entry.path.c_str()) != 0 && errno != ENOENT && failure == 0) failure = errno;
            continue;
        }
        struct stat now;
        if (::lstat(entry.path.c_str(), &now) != 0) {
            if (errno != ENOENT && failure == 0) failure = errno;
            continue;
        }
        if (!Unchanged(entry, now)) continue;
        // Still holding an entry that did not arrive (or one put there meanwhile).
        if (::rmdir(entry.path.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT &&
            failure == 0)
            failure = errno;
    }
    if (failure != 0) Fail(failure);
}

}  // namespace vexa::filesteps
