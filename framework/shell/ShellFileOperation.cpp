#include "framework/shell/ShellFileOperation.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/shell/FileOperationItems.h"
#include "framework/shell/FileSystemSteps.h"
#include "framework/shell/HeldFolder.h"
#include "framework/shell/MovedSources.h"

namespace vexa {

namespace fs = std::filesystem;
using namespace filesteps;

namespace {

constexpr std::size_t CopyChunk = 1 << 20;

struct Cancelled {};
struct SinkStop {
    HResult result;
};

bool isFolder(const struct stat& st) { return S_ISDIR(st.st_mode); }

// One run of a batch: options, sink, cancel request and the work figures.
class BatchRun {
public:
    BatchRun(Tvx_FileOperationOptions aOptions, Tvx_CustomFileOperationProgressSink& aSink,
             const std::atomic<bool>& aCancel)
        : options_(aOptions), sink_(aSink), cancel_(aCancel) {}

    void Plan(const std::vector<ShellQueuedItem>& aItems) {
        for (const auto& item : aItems) total_ += 1 + plannedWork(item);
    }
    void RunItem(const ShellQueuedItem& aItem);
    // The first failure of the run; S_OK while none.
    HResult FirstFailure() const { return failure_; }
    void NoteFailure(HResult aResult) {
        if (Succeeded(failure_)) failure_ = aResult;
    }
    void CheckCancel() const {
        if (cancel_.load()) throw Cancelled{};
    }
    static void Check(HResult aResult) {
        if (Failed(aResult)) throw SinkStop{aResult};
    }

private:
    enum class Collision { None, Merge, Skip, Replace };
    struct Target {
        fs::path path;
        Collision collision;
    };

    bool has(Tvx_FileOperationOption o) const { return options_.Contains(o); }
    std::uint64_t plannedWork(const ShellQueuedItem& aItem) const;
    std::uint64_t treeWork(const fs::path& aPath, bool aWithBytes, bool aTopOnly) const;
    // Counts work done and reports it to the sink.
    void step(std::uint64_t aUnits);
    // Counts work done; the next report carries it.
    void advance(std::uint64_t aUnits) { done_ += aUnits; }
    // A copy of a move across file systems is complete: its source may go once the moved
    // item is in place.
    template <typename Path>
    void arrived(const Path& aSource, const struct stat& aStat) {
        if (moved_) moved_->Note(std::string(aSource), aStat);
    }
    void report();
    Target resolve(const fs::path& aSource, const struct stat& aSourceStat, const fs::path& aFolder,
                   const std::string& aName);

    void copyEntry(const fs::path& aSource, const fs::path& aFolder, const std::string& aName, bool aTop);
    void copyFresh(const Child& aSource, const std::string& aFolder);
    // aInPlace: aTarget lies in a folder that is itself still under its temporary name,
    // so the copy is made under its final name there (the folder goes into place whole).
    void copyInto(const fs::path& aSource, const struct stat& aStat, const fs::path& aTarget, bool aReplace,
                  bool aInPlace = false);
    void copyFile(const fs::path& aSource, const fs::path& aTarget, bool aReplace, bool aInPlace);
    void writeCopy(FileHandle& aIn, const struct stat& aStat, const std::string& aTarget, bool aReplace, bool aInPlace);
    // Moves the entry aSourceName of aParent (null: of the folder aSource names) to aName
    // in aFolder.
    void moveEntry(HeldFolder* aParent, const std::string& aSourceName, const std::string& aSource,
                   const fs::path& aFolder, const std::string& aName);
    // Deletes the entry aName of aParent (null: of the folder aPath names) and, for a
    // folder, everything in it. A folder listed as one that is now something else, or
    // another folder, is left alone and the entry fails.
    void deleteEntry(HeldFolder* aParent, const std::string& aName, const std::string& aPath,
                     unsigned char aListedType);
    void renameItem(const ShellQueuedItem& aItem);
    void newItem(const ShellQueuedItem& aItem);
    // Runs the step for one entry of a folder. Without early failure a failed entry (its
    // post notification has carried the failure) is noted and the folder goes on with
    // its other entries.
    template <typename Step>
    void entry(Step&& aStep);

    Tvx_FileOperationOptions options_;
    Tvx_CustomFileOperationProgressSink& sink_;
    const std::atomic<bool>& cancel_;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    bool durable_ = false;  // copies of a move across file systems: flushed before the source goes
    MovedSources* moved_ = nullptr;  // the sources whose copies arrived, in a move across file systems
    FolderChain walk_;  // the folders a delete or a merging move is inside
    HResult failure_ = S_OK_RESULT;
    TempNames tempNames_;
    std::uint64_t reported_ = 0;  // the work done at the last report
    const std::optional<mode_t> umask_ = ProcessUmask();
};

enum class Opened { Regular, Gone, Other };

// Opens aPath for copying when it is a regular file, aStat from the open file. Neither a
// link (not followed) nor a pipe put in the file's place meanwhile blocks or is read.
Opened openRegular(const char* aPath, FileHandle& aFile, struct stat& aStat) {
    aFile.Reset(::open(aPath, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (aFile.get() < 0) {
        if (errno == ENOENT) return Opened::Gone;
        if (errno == ELOOP) return Opened::Other;
        Fail(errno);
    }
    if (::fstat(aFile.get(), &aStat) != 0) Fail(errno);
    return S_ISREG(aStat.st_mode) ? Opened::Regular : Opened::Other;
}

template <typename Step>
void BatchRun::entry(Step&& aStep) {
    if (has(fofxEarlyFailure)) {
        aStep();
        return;
    }
    try {
        aStep();
    } catch (const FileStepError& e) {
        NoteFailure(e.result);
    }
}

// Runs aBody between the pre and post notifications of one item; the post
// notification gets the item's result, and a step failure passes on.
template <typename Pre, typename Post, typename Body>
void withItem(Pre&& aPre, Post&& aPost, Body&& aBody) {
    BatchRun::Check(aPre());
    try {
        aBody();
    } catch (const FileStepError& e) {
        BatchRun::Check(aPost(e.result));
        throw;
    }
    BatchRun::Check(aPost(S_OK_RESULT));
}

// The work of a folder's entries: 1 per entry plus a file's bytes when they count.
// Entries are looked at relative to their folder, and only where the listing does not
// tell enough, so the plan costs little beside the work it plans. The listing is closed
// before the subfolders are planned, and the folders above go through the chain: a deep
// tree takes no descriptor per level.
std::uint64_t folderWork(FolderChain& aChain, HeldFolder& aFolder, bool aWithBytes, bool aTopOnly) {
    std::vector<std::pair<std::string, struct stat>> folders;
    std::uint64_t work = 0;
    try {
        const int listing = ::openat(aFolder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listing < 0) return 0;
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing), ::closedir);
        if (!dir) {
            ::close(listing);
            return 0;
        }
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            unsigned char type = entry->d_type;
            if (type == DT_DIR && aTopOnly) continue;
            struct stat st;
            std::uint64_t bytes = 0;
            if (type == DT_UNKNOWN || type == DT_DIR || (type == DT_REG && aWithBytes)) {
                if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    ++work;  // gone meanwhile
                    continue;
                }
                type = isFolder(st) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
                if (type == DT_REG && aWithBytes) bytes = static_cast<std::uint64_t>(st.st_size);
            }
            if (type == DT_DIR) {
                if (!aTopOnly) folders.emplace_back(std::string(name), st);
            } else {
                work += 1 + bytes;
            }
        }
    } catch (const FileStepError&) {
        return work;
    }
    for (const auto& [name, seen] : folders) {
        ++work;
        try {
            HeldFolder child = HeldFolder::OpenEntry(aFolder, name, seen);
            FolderChain::Level level(aChain, child);
            work += folderWork(aChain, child, aWithBytes, false);
        } catch (const FileStepError&) {
            // Gone or swapped meanwhile: the batch itself will tell.
        }
    }
    return work;
}

std::uint64_t BatchRun::treeWork(const fs::path& aPath, bool aWithBytes, bool aTopOnly) const {
    struct stat st;
    if (::lstat(aPath.c_str(), &st) != 0) return 1;
    if (!isFolder(st)) return 1 + (S_ISREG(st.st_mode) && aWithBytes ? static_cast<std::uint64_t>(st.st_size) : 0);
    try {
        auto folder = HeldFolder::OpenNamed(aPath.string(), false);
        if (!folder) return 1;
        FolderChain chain;
        FolderChain::Level level(chain, *folder);
        return 1 + folderWork(chain, *folder, aWithBytes, aTopOnly);
    } catch (const FileStepError&) {
        return 1;
    }
}

std::uint64_t BatchRun::plannedWork(const ShellQueuedItem& aItem) const {
    const bool noRecursion = has(fofNoRecursion);
    switch (aItem.type) {
        case Tvx_FileOperationType::foCopy:
            return treeWork(aItem.source, true, noRecursion);
        case Tvx_FileOperationType::foMove: {
            struct stat source, target;
            fs::path folder = aItem.folder.empty() ? fs::path(".") : fs::path(aItem.folder);
            while (::stat(folder.c_str(), &target) != 0 && folder.has_relative_path()) folder = folder.parent_path();
            if (::lstat(aItem.source.c_str(), &source) == 0 && ::stat(folder.c_str(), &target) == 0 &&
                source.st_dev == target.st_dev)
                return 1;
            return treeWork(aItem.source, true, false);
        }
        case Tvx_FileOperationType::foDelete:
            return treeWork(aItem.source, false, false);
        default:
            return 1;
    }
}

void BatchRun::step(std::uint64_t aUnits) {
    advance(aUnits);
    report();
}

void BatchRun::report() {
    reported_ = done_;
    total_ = std::max(total_, done_);
    std::uint64_t total = total_, done = done_;
    while (total > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        total >>= 1;
        done >>= 1;
    }
    if (total > 0 && done > 0)
        Check(sink_.UpdateProgress(static_cast<std::int32_t>(total), static_cast<std::int32_t>(done)));
}

BatchRun::Target BatchRun::resolve(const fs::path& /*aSource*/, const struct stat& aSourceStat, const fs::path& aFolder,
                                   const std::string& aName) {
    const fs::path target = aFolder / aName;
    struct stat st;
    if (!LStat(target, st)) return {target, Collision::None};
    if (st.st_dev == aSourceStat.st_dev && st.st_ino == aSourceStat.st_ino) {
        // The item itself: a copy under a free name when asked for, else nothing to do.
        if (has(fofRenameOnCollision)) return {aFolder / FreeName(aFolder, aName), Collision::None};
        return {target, Collision::Skip};
    }
    if (isFolder(aSourceStat) && isFolder(st)) return {target, Collision::Merge};
    if (has(fofRenameOnCollision)) return {aFolder / FreeName(aFolder, aName), Collision::None};
    if (has(fofxKeepNewerFile) &&
        (st.st_mtim.tv_sec > aSourceStat.st_mtim.tv_sec ||
         (st.st_mtim.tv_sec == aSourceStat.st_mtim.tv_sec && st.st_mtim.tv_nsec > aSourceStat.st_mtim.tv_nsec)))
        return {target, Collision::Skip};
    if (!has(fofNoConfirmation)) Fail(EEXIST);
    if (isFolder(st)) Fail(EISDIR);           // a file never replaces a folder
    if (isFolder(aSourceStat)) Fail(ENOTDIR);  // nor a folder a file
    return {target, Collision::Replace};
}

void BatchRun::copyFile(const fs::path& aSource, const fs::path& aTarget, bool aReplace, bool aInPlace) {
    FileHandle in;
    struct stat st;
    switch (openRegular(aSource.c_str(), in, st)) {
        case Opened::Regular:
            writeCopy(in, st, aTarget.string(), aReplace, aInPlace);
            arrived(aSource, st);
            return;
        case Opened::Gone:
            Fail(ENOENT);
        case Opened::Other:
            Fail(EOPNOTSUPP);  // no longer the file it was
    }
}

// Writes the open file aIn under a temporary name beside aTarget and renames it into
// place when it is complete (in place: under its final name in its temporary folder,
// removed again unless complete), with the source's mode and times.
void BatchRun::writeCopy(FileHandle& aIn, const struct stat& aStat, const std::string& aTarget, bool aReplace,
                         bool aInPlace) {
    const mode_t mode = aStat.st_mode & 07777;
    const std::string made = aInPlace ? aTarget : tempNames_.In(fs::path(aTarget).parent_path().string());
    FileHandle out(::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777));
    if (out.get() < 0) Fail(errno);
    TempItem temp(made);  // only what this run made is removed again
    bool kernelCopy = true;
    std::vector<char> buffer;
    for (;;) {
        CheckCancel();
        ssize_t n = -1;
        if (kernelCopy) {
            n = ::copy_file_range(aIn.get(), nullptr, out.get(), nullptr, CopyChunk, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                continue;
            }
        } else {
            buffer.resize(CopyChunk);
            n = ::read(aIn.get(), buffer.data(), buffer.size());
            for (ssize_t written = 0; n > 0 && written < n;) {
                const ssize_t w = ::write(out.get(), buffer.data() + written, static_cast<std::size_t>(n - written));
                if (w < 0) {
                    if (errno == EINTR) continue;
                    Fail(errno);
                }
                written += w;
            }
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(errno);
        }
        if (n == 0) break;
        // A large file reports as it goes, every chunk; the rest of its work is reported
        // with the end of its item, so a small file costs one report, not two.
        advance(static_cast<std::uint64_t>(n));
        if (done_ - reported_ >= CopyChunk) report();
    }
    // Made with the source's permission bits; set again only where the umask took some
    // away or special bits are asked for.
    if ((!umask_ || (mode & *umask_) != 0 || (mode & 07000) != 0) && ::fchmod(out.get(), mode) != 0) Fail(errno);
    const struct timespec times[2] = {aStat.st_atim, aStat.st_mtim};
    if (::futimens(out.get(), times) != 0) Fail(errno);
    // Flushed where a crash could otherwise lose data: when the copy replaces a file, and
    // when the source goes once the copy is in place. A plain new copy leaves the
    // source, so it is not flushed (that would cost many times the copy itself).
    if ((aReplace || durable_) && ::fdatasync(out.get()) != 0) Fail(errno);
    out.Close();
    if (!aInPlace) Rename(temp.path(), aTarget, aReplace);
    temp.Release();
}

// Writes a copy of aSource at aTarget (which a merge leaves out: folders only). A folder
// is built under a temporary name with its entries made in place inside it, and renamed
// into place when complete.
void BatchRun::copyInto(const fs::path& aSource, const struct stat& aStat, const fs::path& aTarget, bool aReplace,
                        bool aInPlace) {
    if (S_ISREG(aStat.st_mode)) {
        copyFile(aSource, aTarget, aReplace, aInPlace);
    } else if (S_ISLNK(aStat.st_mode)) {
        std::error_code ec;
        const auto linkTarget = fs::read_symlink(aSource, ec);
        if (ec) Fail(ec.value());
        const std::string made = aInPlace ? aTarget.string() : tempNames_.In(aTarget.parent_path().string());
        if (::symlink(linkTarget.c_str(), made.c_str()) != 0) Fail(errno);
        TempItem temp(made);
        if (!aInPlace) Rename(temp.path(), aTarget, aReplace);
        temp.Release();
        arrived(aSource, aStat);
    } else if (isFolder(aStat)) {
        // A folder into itself never ends (inside a temporary folder the check of the
        // folder that went first holds).
        if (!aInPlace && IsWithin(aTarget, aSource)) Fail(EINVAL);
        const std::string made = aInPlace ? aTarget.string() : tempNames_.In(aTarget.parent_path().string());
        if (::mkdir(made.c_str(), 0700) != 0) Fail(errno);
        TempItem temp(made);
        // Entries that arrived in a folder whose copy is given up did not arrive after all.
        const std::size_t mark = moved_ ? moved_->Mark() : 0;
        try {
            for (const auto& child : Children(aSource)) {
                if (has(fofNoRecursion) && IsFolderEntry(child)) continue;
                entry([&] { copyFresh(child, temp.path()); });
            }
            // The names made inside are on the disk before their sources go (flushed while
            // the folder is still readable: its own mode may not let it be read).
            if (durable_) SyncFolder(temp.path());
            const struct timespec times[2] = {aStat.st_atim, aStat.st_mtim};
            if (::chmod(temp.path().c_str(), aStat.st_mode & 07777) != 0 ||
                ::utimensat(AT_FDCWD, temp.path().c_str(), times, 0) != 0)
                Fail(errno);
            if (!aInPlace) Rename(temp.path(), aTarget, false);
        } catch (...) {
            if (moved_) moved_->Forget(mark);
            throw;
        }
        temp.Release();
        arrived(aSource, aStat);
    } else {
        Fail(EOPNOTSUPP);  // devices, pipes and sockets are not copied
    }
}

void BatchRun::copyEntry(const fs::path& aSource, const fs::path& aFolder, const std::string& aName, bool aTop) {
    const std::string folder = aFolder.string(), source = aSource.string();
    withItem([&] { return sink_.PreCopyItem(source, folder, aName); },
             [&](HResult r) { return sink_.PostCopyItem(source, folder, aName, r); },
             [&] {
                 CheckCancel();
                 struct stat st;
                 if (!LStat(aSource, st)) Fail(ENOENT);
                 if (aTop) {
                     EnsureFolder(aFolder);
                     step(1);
                 }
                 const Target target = resolve(aSource, st, aFolder, aName);
                 switch (target.collision) {
                     case Collision::Skip:
                         break;
                     case Collision::Merge:
                         if (IsWithin(target.path, aSource)) Fail(EINVAL);  // a folder into itself never ends
                         for (const auto& child : Children(aSource)) {
                             struct stat cst;
                             if (!LStat(child.path, cst)) continue;
                             if (has(fofNoRecursion) && isFolder(cst)) continue;
                             entry([&] { copyEntry(child.path, target.path, child.name, false); });
                         }
                         break;
                     default:
                         copyInto(aSource, st, target.path, target.collision == Collision::Replace);
                 }
                 step(1);
             });
}

// Copies an entry into a folder that is still under its temporary name: nothing can be
// in its way there, the copy is made under its final name, and a regular file needs no
// look of its own before it is opened (the open file tells its mode and times).
void BatchRun::copyFresh(const Child& aSource, const std::string& aFolder) {
    withItem([&] { return sink_.PreCopyItem(aSource.path, aFolder, aSource.name); },
             [&](HResult r) { return sink_.PostCopyItem(aSource.path, aFolder, aSource.name, r); },
             [&] {
                 CheckCancel();
                 const std::string target = aFolder + "/" + aSource.name;
                 if (aSource.type == DT_REG || aSource.type == DT_UNKNOWN) {
                     FileHandle in;
                     struct stat st;
                     switch (openRegular(aSource.path.c_str(), in, st)) {
                         case Opened::Gone:
                             return;  // gone meanwhile
                         case Opened::Regular:
                             writeCopy(in, st, target, false, true);
                             arrived(aSource.path, st);
                             step(1);
                             return;
                         case Opened::Other:
                             break;
                     }
                 }
                 struct stat st;
                 if (!LStat(aSource.path, st)) return;  // gone meanwhile
                 copyInto(aSource.path, st, target, false, true);
                 step(1);
             });
}

void BatchRun::moveEntry(HeldFolder* aParent, const std::string& aSourceName, const std::string& aSource,
                         const fs::path& aFolder, const std::string& aName) {
    const std::string folder = aFolder.string();
    withItem([&] { return sink_.PreMoveItem(aSource, folder, aName); },
             [&](HResult r) { return sink_.PostMoveItem(aSource, folder, aName, r); },
             [&] {
                 CheckCancel();
                 // The item the caller named is reached through its folder as named; every
                 // entry of a merged folder through the folder that listed it.
                 std::optional<HeldFolder> named;
                 std::optional<FolderChain::Level> namedLevel;
                 if (!aParent) {
                     named = HeldFolder::OpenNamed(FolderPart(aSource));
                     if (!named) Fail(ENOENT);
                     aParent = &*named;
                     namedLevel.emplace(walk_, *named);
                 }
                 struct stat st;
                 if (!aParent->Look(aSourceName, st)) Fail(ENOENT);
                 const Target target = resolve(aSource, st, aFolder, aName);
                 if (target.collision == Collision::Skip) return;
                 if (isFolder(st) && IsWithin(target.path, aSource)) Fail(EINVAL);
                 if (target.collision == Collision::Merge) {
                     HeldFolder source = HeldFolder::OpenEntry(*aParent, aSourceName, st);
                     {
                         FolderChain::Level level(walk_, source);
                         for (const auto& child : source.Entries(aSource))
                             entry([&] { moveEntry(&source, child.name, child.path, target.path, child.name); });
                         level.Leave();
                     }
                     aParent->RemoveFolder(aSourceName, source);  // stays while it holds something
                     return;
                 }
                 const bool replace = target.collision == Collision::Replace;
                 // The rename is made through the folder held, so a folder above swapped for
                 // a link meanwhile cannot bring another item here.
                 try {
                     RenameAt(aParent->fd(), aSourceName, AT_FDCWD, target.path.string(), replace);
                     return;
                 } catch (const FileStepError& e) {
                     if (e.result != HResultFromErrno(EXDEV)) throw;
                 }
                 // Another file system: the copy goes into place before the source goes,
                 // and only what arrived whole in it leaves the source (an entry that
                 // failed stays where it was).
                 MovedSources moved(aSource, aSourceName, *aParent);
                 {
                     struct MoveScope {
                         BatchRun& run;
                         MoveScope(BatchRun& r, MovedSources& m) : run(r) {
                             run.durable_ = true;
                             run.moved_ = &m;
                         }
                         ~MoveScope() {
                             run.durable_ = false;
                             run.moved_ = nullptr;
                         }
                     } scope(*this, moved);
                     copyInto(aSource, st, target.path, replace);
                 }
                 SyncFolder(aFolder);
                 moved.Remove();
             });
}

void BatchRun::deleteEntry(HeldFolder* aParent, const std::string& aName, const std::string& aPath,
                           unsigned char aListedType) {
    withItem([&] { return sink_.PreDeleteItem(aPath); }, [&](HResult r) { return sink_.PostDeleteItem(aPath, r); },
             [&] {
                 CheckCancel();
                 // The item the caller named is reached through its folder as named; every
                 // entry below through the folder that listed it.
                 std::optional<HeldFolder> named;
                 std::optional<FolderChain::Level> namedLevel;
                 if (!aParent) {
                     named = HeldFolder::OpenNamed(FolderPart(aPath));
                     if (!named) return;  // gone already
                     aParent = &*named;
                     namedLevel.emplace(walk_, *named);
                 }
                 struct stat st;
                 if (!aParent->Look(aName, st)) return;  // gone already
                 if (aListedType == DT_DIR && !isFolder(st)) Fail(ENOTDIR);  // swapped: left alone
                 if (isFolder(st)) {
                     HeldFolder folder = HeldFolder::OpenEntry(*aParent, aName, st);
                     {
                         FolderChain::Level level(walk_, folder);
                         const auto children = folder.Entries(aPath);
                         if (has(fofNoRecursion)) {
                             for (const auto& child : children)
                                 if (IsFolderEntry(folder, child)) Fail(ENOTEMPTY);
                         }
                         for (const auto& child : children)
                             entry([&] { deleteEntry(&folder, child.name, child.path, child.type); });
                         level.Leave();
                     }
                     if (!aParent->RemoveFolder(aName, folder)) Fail(ENOTEMPTY);
                 } else if (::unlinkat(aParent->fd(), aName.c_str(), 0) != 0) {
                     Fail(errno);
                 }
                 step(1);
             });
}

bool validName(const std::string& aName) { return !aName.empty() && aName != "." && aName != ".." && aName.find('/') == std::string::npos; }

void BatchRun::renameItem(const ShellQueuedItem& aItem) {
    withItem([&] { return sink_.PreRenameItem(aItem.source, aItem.name); },
             [&](HResult r) { return sink_.PostRenameItem(aItem.source, aItem.name, r); },
             [&] {
                 CheckCancel();
                 if (!validName(aItem.name)) Fail(EINVAL);
                 // Looked at and renamed through its folder held open: a folder on the way
                 // swapped for a link after the look cannot make another item the one renamed.
                 const std::string folderPath = FolderPart(aItem.source), sourceName = FileNamePart(aItem.source);
                 const auto folder = HeldFolder::OpenNamed(folderPath);
                 struct stat st, existing;
                 if (!folder || !folder->Look(sourceName, st)) Fail(ENOENT);
                 std::string name = aItem.name;
                 if (folder->Look(name, existing) && !(existing.st_dev == st.st_dev && existing.st_ino == st.st_ino)) {
                     if (!has(fofRenameOnCollision)) Fail(EEXIST);  // a rename never replaces another item
                     name = FreeName(folderPath.empty() ? fs::path(".") : fs::path(folderPath), aItem.name);
                 }
                 step(1);
                 if (name != sourceName) RenameAt(folder->fd(), sourceName, folder->fd(), name, false);
                 step(1);
             });
}

void BatchRun::newItem(const ShellQueuedItem& aItem) {
    withItem([&] { return sink_.PreNewItem(aItem.folder, aItem.name); },
             [&](HResult r) { return sink_.PostNewItem(aItem.folder, aItem.name, r); },
             [&] {
                 CheckCancel();
                 if (!validName(aItem.name)) Fail(EINVAL);
                 const fs::path folder = aItem.folder.empty() ? fs::path(".") : fs::path(aItem.folder);
                 EnsureFolder(folder);
                 step(1);
                 const bool makeFolder = (aItem.attributes & 16u) != 0;
                 std::string name = aItem.name;
                 for (int attempt = 0;; ++attempt) {
                     const fs::path target = folder / name;
                     int error = 0;
                     if (makeFolder) {
                         if (::mkdir(target.c_str(), 0777) != 0) error = errno;
                     } else {
                         FileHandle file(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
                         if (file.get() < 0) error = errno;
                         else file.Close();
                     }
                     if (error == 0) break;
                     if (error != EEXIST || attempt > 100) Fail(error);
                     struct stat st;
                     if (has(fofRenameOnCollision)) {
                         name = FreeName(folder, aItem.name);
                     } else if (makeFolder && ::stat(target.c_str(), &st) == 0 && isFolder(st)) {
                         break;  // the folder is there already
                     } else {
                         Fail(EEXIST);  // never truncates an existing file
                     }
                 }
                 step(1);
             });
}

void BatchRun::RunItem(const ShellQueuedItem& aItem) {
    CheckCancel();
    if (aItem.wildcardMatch && has(fofFilesOnly) && aItem.type != Tvx_FileOperationType::foNew) {
        struct stat st;
        if (LStat(aItem.source, st) && isFolder(st)) return;  // files only: folders found by a wildcard stay
    }
    if (aItem.type == Tvx_FileOperationType::foMove || aItem.type == Tvx_FileOperationType::foDelete ||
        aItem.type == Tvx_FileOperationType::foRename) {
        // Never the root or a folder named through "." or "..": deleting those would
        // empty the folder before failing on the folder itself.
        const fs::path source(aItem.source);
        const std::string last = source.filename().string();
        std::error_code ec;
        if (last == "." || last == ".." || fs::absolute(source, ec).lexically_normal() == fs::path("/")) Fail(EINVAL);
    }
    switch (aItem.type) {
        case Tvx_FileOperationType::foCopy: {
            const std::string name = aItem.name.empty() ? fs::path(aItem.source).filename().string() : aItem.name;
            copyEntry(aItem.source, aItem.folder.empty() ? fs::path(".") : fs::path(aItem.folder), name, true);
            break;
        }
        case Tvx_FileOperationType::foMove: {
            const std::string name = aItem.name.empty() ? fs::path(aItem.source).filename().string() : aItem.name;
            const fs::path folder = aItem.folder.empty() ? fs::path(".") : fs::path(aItem.folder);
            // The folder is made and the first progress reported before anything moves,
            // so a progress handler that stops the batch leaves the source in place.
            EnsureFolder(folder);
            step(1);
            moveEntry(nullptr, FileNamePart(aItem.source), aItem.source, folder, name);
            step(1);
            break;
        }
        case Tvx_FileOperationType::foDelete:
            step(1);
            deleteEntry(nullptr, FileNamePart(aItem.source), aItem.source, DT_UNKNOWN);
            break;
        case Tvx_FileOperationType::foRename:
            renameItem(aItem);
            break;
        case Tvx_FileOperationType::foNew:
            newItem(aItem);
            break;
    }
}

}  // namespace

HResult ShellFileOperation::PerformOperations(Tvx_CustomFileOperationProgressSink& aSink,
                                              const std::atomic<bool>& aCancel) {
    aborted_ = false;
    HResult result = aSink.StartOperations();
    if (Failed(result)) return result;
    BatchRun run(options_, aSink, aCancel);
    run.Plan(items_);
    try {
        for (const auto& item : items_) {
            try {
                run.RunItem(item);
            } catch (const FileStepError& e) {
                run.NoteFailure(e.result);
                if (options_.Contains(fofxEarlyFailure)) break;
            }
        }
    } catch (const Cancelled&) {
        aborted_ = true;
    } catch (const SinkStop& stop) {
        aborted_ = true;
        run.NoteFailure(stop.result);
    }
    result = run.FirstFailure();
    const HResult finished = aSink.FinishOperations(result);
    return Failed(result) ? result : finished;
}

}  // namespace vexa
