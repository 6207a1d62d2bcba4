#include "framework/shell/MovedSources.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "framework/shell/FileSystemSteps.h"

namespace vexa::filesteps {

namespace {

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Paths are compared without a trailing delimiter.
std::string key(std::string aPath) {
    while (aPath.size() > 1 && aPath.back() == '/') aPath.pop_back();
    return aPath;
}

}  // namespace

MovedSources::MovedSources(std::string aTop, std::string aTopName, const HeldFolder& aParent)
    : top_(key(std::move(aTop))), topName_(std::move(aTopName)), parent_(aParent) {}

void MovedSources::Note(std::string aPath, const struct stat& aStat) {
    entries_.push_back(Entry{key(std::move(aPath)), aStat.st_dev, aStat.st_ino,
                             static_cast<mode_t>(aStat.st_mode & S_IFMT), aStat.st_size, aStat.st_mtim,
                             aStat.st_ctim});
}

void MovedSources::Forget(std::size_t aMark) {
    if (aMark < entries_.size()) entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(aMark), entries_.end());
}

std::pair<std::string, std::string> MovedSources::place(const std::string& aPath) const {
    if (aPath == top_) return {std::string(), topName_};
    const auto slash = aPath.rfind('/');
    if (slash == std::string::npos || aPath.compare(0, top_.size(), top_) != 0) Fail(EINVAL);  // not below the top
    return {key(aPath.substr(0, slash)), aPath.substr(slash + 1)};
}

const HeldFolder& MovedSources::folder(const std::string& aKey) {
    if (aKey.empty()) return parent_;
    if (const auto open = open_.find(aKey); open != open_.end()) {
        open->second.used = ++uses_;
        return open->second.folder;
    }
    if (const auto failed = unusable_.find(aKey); failed != unusable_.end()) throw FileStepError{failed->second};
    try {
        const auto note = folderNotes_.find(aKey);
        if (note == folderNotes_.end()) Fail(ENOENT);  // its copy was given up
        struct stat noted {};
        noted.st_dev = note->second->device;
        noted.st_ino = note->second->inode;
        // Entries go deepest first: the folder below, just done, leads up in one step.
        std::optional<HeldFolder> opened;
        for (const auto& [key, open] : open_)
            if (place(key).first == aKey) {
                opened.emplace(HeldFolder::OpenAbove(open.folder, noted));
                break;
            }
        if (!opened) {
            const auto [above, name] = place(aKey);
            opened.emplace(HeldFolder::OpenEntry(folder(above), name, noted));
        }
        if (open_.size() >= FolderChain::Kept) {
            auto oldest = open_.begin();
            for (auto it = open_.begin(); it != open_.end(); ++it)
                if (it->second.used < oldest->second.used) oldest = it;
            open_.erase(oldest);
        }
        return open_.emplace(aKey, OpenFolder{std::move(*opened), ++uses_}).first->second.folder;
    } catch (const FileStepError& e) {
        unusable_.emplace(aKey, e.result);
        throw;
    }
}

bool MovedSources::unchanged(const Entry& aEntry, const struct stat& aNow) const {
    if (aNow.st_dev != aEntry.device || aNow.st_ino != aEntry.inode || (aNow.st_mode & S_IFMT) != aEntry.type)
        return false;  // another item took its place meanwhile
    if (S_ISDIR(aNow.st_mode)) return true;  // its own entries decide, and only an empty one goes
    // Size and modification time can be put back by whoever writes to the file; the
    // change time cannot: every write, and every setting of the times, moves it on.
    if (!sameTime(aNow.st_ctim, aEntry.changed)) {
        const auto ours = changedByUs_.find({aEntry.device, aEntry.inode});
        if (ours == changedByUs_.end() || !sameTime(aNow.st_ctim, ours->second)) return false;
    }
    return !S_ISREG(aNow.st_mode) || (aNow.st_size == aEntry.size && sameTime(aNow.st_mtim, aEntry.modified));
}

void MovedSources::removeEntry(const Entry& aEntry) {
    const auto [folderKey, name] = place(aEntry.path);
    const HeldFolder& holder = folder(folderKey);
    if (S_ISDIR(aEntry.type)) open_.erase(aEntry.path);  // its entries are done
    struct stat now;
    if (!holder.Look(name, now)) return;  // gone already
    if (!unchanged(aEntry, now)) {
        // A file that is not what was copied stays quietly, as a file written to does; a
        // folder swapped for something else stays too, and its item fails.
        if (S_ISDIR(aEntry.type)) FailReplaced(&now);
        return;
    }
    if (S_ISDIR(aEntry.type)) {
        // Still holding an entry that did not arrive (or one put there meanwhile), or
        // replaced in the instant since the look by an empty folder: it stays.
        if (::unlinkat(holder.fd(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY && errno != EEXIST &&
            errno != ENOENT)
            Fail(errno);
        return;
    }
    const Identity identity{aEntry.device, aEntry.inode};
    const bool linksRemain = --linksToGo_[identity] > 0;
    // Where another noted link of the inode is still to go, the inode is held through the
    // unlink, so the change time the unlink gives it can be told from a writer's.
    FileHandle held;
    if (linksRemain) {
        held.Reset(::openat(holder.fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat pinned;
        if (held.get() < 0 || ::fstat(held.get(), &pinned) != 0 || pinned.st_ino != now.st_ino ||
            pinned.st_dev != now.st_dev)
            return;  // replaced in the instant since the look: it stays
    }
    if (::unlinkat(holder.fd(), name.c_str(), 0) != 0) {
        if (errno != ENOENT) Fail(errno);
        return;
    }
    struct stat after;
    if (linksRemain && ::fstat(held.get(), &after) == 0) changedByUs_[identity] = after.st_ctim;
}

void MovedSources::Remove() {
    // The first pass only learns which inodes this removal unlinks more than once (hard
    // links within the moved tree) and where the noted folders are; every entry is judged
    // when its turn comes, right before it goes.
    linksToGo_.clear();
    changedByUs_.clear();
    folderNotes_.clear();
    open_.clear();
    unusable_.clear();
    for (const Entry& entry : entries_) {
        if (S_ISDIR(entry.type)) folderNotes_[entry.path] = &entry;
        else ++linksToGo_[{entry.device, entry.inode}];
    }
    HResult failure = S_OK_RESULT;
    for (const Entry& entry : entries_) {
        try {
            removeEntry(entry);
        } catch (const FileStepError& e) {
            if (Succeeded(failure)) failure = e.result;
        }
    }
    open_.clear();
    if (Failed(failure)) throw FileStepError{failure};
}

}  // namespace vexa::filesteps
