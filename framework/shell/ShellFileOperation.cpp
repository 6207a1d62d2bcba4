#include "framework/shell/ShellFileOperation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <vector>

#include "framework/shell/FileSystemSteps.h"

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
    void step(std::uint64_t aUnits);
    Target resolve(const fs::path& aSource, const struct stat& aSourceStat, const fs::path& aFolder,
                   const std::string& aName);

    void copyEntry(const fs::path& aSource, const fs::path& aFolder, const std::string& aName, bool aTop);
    void copyInto(const fs::path& aSource, const struct stat& aStat, const fs::path& aTarget, bool aReplace);
    void copyFile(const fs::path& aSource, const struct stat& aStat, const fs::path& aTarget, bool aReplace);
    void moveEntry(const fs::path& aSource, const fs::path& aFolder, const std::string& aName);
    void deleteEntry(const fs::path& aPath);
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
    HResult failure_ = S_OK_RESULT;
};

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

std::uint64_t BatchRun::treeWork(const fs::path& aPath, bool aWithBytes, bool aTopOnly) const {
    struct stat st;
    if (::lstat(aPath.c_str(), &st) != 0) return 1;
    std::uint64_t work = 1;
    if (S_ISREG(st.st_mode) && aWithBytes) work += static_cast<std::uint64_t>(st.st_size);
    if (isFolder(st)) {
        std::error_code ec;
        for (fs::directory_iterator it(aPath, ec), end; !ec && it != end; it.increment(ec)) {
            struct stat child;
            if (aTopOnly && ::lstat(it->path().c_str(), &child) == 0 && isFolder(child)) continue;
            work += treeWork(it->path(), aWithBytes, aTopOnly);
        }
    }
    return work;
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
    done_ += aUnits;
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

void BatchRun::copyFile(const fs::path& aSource, const struct stat& aStat, const fs::path& aTarget, bool aReplace) {
    FileHandle in(::open(aSource.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.get() < 0) Fail(errno);
    TempItem temp(TempName(aTarget.parent_path()));
    FileHandle out(::open(temp.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) Fail(errno);
    bool kernelCopy = true;
    std::vector<char> buffer;
    for (;;) {
        CheckCancel();
        ssize_t n = -1;
        if (kernelCopy) {
            n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, CopyChunk, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                continue;
            }
        } else {
            buffer.resize(CopyChunk);
            n = ::read(in.get(), buffer.data(), buffer.size());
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
        step(static_cast<std::uint64_t>(n));
    }
    const struct timespec times[2] = {aStat.st_atim, aStat.st_mtim};
    if (::fchmod(out.get(), aStat.st_mode & 07777) != 0 || ::futimens(out.get(), times) != 0)
        Fail(errno);
    // Flushed where a crash could otherwise lose data: when the copy replaces a file, and
    // when the source goes once the copy is in place. A plain new copy leaves the
    // source, so it is not flushed (that would cost many times the copy itself).
    if ((aReplace || durable_) && ::fdatasync(out.get()) != 0) Fail(errno);
    out.Close();
    Rename(temp.path(), aTarget, aReplace);
    temp.Release();
}

// Writes a copy of aSource at aTarget (which a merge leaves out: folders only).
void BatchRun::copyInto(const fs::path& aSource, const struct stat& aStat, const fs::path& aTarget, bool aReplace) {
    if (S_ISREG(aStat.st_mode)) {
        copyFile(aSource, aStat, aTarget, aReplace);
    } else if (S_ISLNK(aStat.st_mode)) {
        std::error_code ec;
        const auto linkTarget = fs::read_symlink(aSource, ec);
        if (ec) Fail(ec.value());
        TempItem temp(TempName(aTarget.parent_path()));
        if (::symlink(linkTarget.c_str(), temp.path().c_str()) != 0) Fail(errno);
        Rename(temp.path(), aTarget, aReplace);
        temp.Release();
    } else if (isFolder(aStat)) {
        if (IsWithin(aTarget, aSource)) Fail(EINVAL);  // a folder into itself never ends
        TempItem temp(TempName(aTarget.parent_path()));
        if (::mkdir(temp.path().c_str(), 0700) != 0) Fail(errno);
        for (const auto& child : Children(aSource)) {
            struct stat st;
            if (!LStat(child, st)) continue;  // gone meanwhile
            if (has(fofNoRecursion) && isFolder(st)) continue;
            entry([&] { copyEntry(child, temp.path(), child.filename().string(), false); });
        }
        const struct timespec times[2] = {aStat.st_atim, aStat.st_mtim};
        if (::chmod(temp.path().c_str(), aStat.st_mode & 07777) != 0 ||
            ::utimensat(AT_FDCWD, temp.path().c_str(), times, 0) != 0)
            Fail(errno);
        Rename(temp.path(), aTarget, false);
        temp.Release();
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
                             if (!LStat(child, cst)) continue;
                             if (has(fofNoRecursion) && isFolder(cst)) continue;
                             entry([&] { copyEntry(child, target.path, child.filename().string(), false); });
                         }
                         break;
                     default:
                         copyInto(aSource, st, target.path, target.collision == Collision::Replace);
                 }
                 step(1);
             });
}

void BatchRun::moveEntry(const fs::path& aSource, const fs::path& aFolder, const std::string& aName) {
    const std::string folder = aFolder.string(), source = aSource.string();
    withItem([&] { return sink_.PreMoveItem(source, folder, aName); },
             [&](HResult r) { return sink_.PostMoveItem(source, folder, aName, r); },
             [&] {
                 CheckCancel();
                 struct stat st;
                 if (!LStat(aSource, st)) Fail(ENOENT);
                 const Target target = resolve(aSource, st, aFolder, aName);
                 if (target.collision == Collision::Skip) return;
                 if (isFolder(st) && IsWithin(target.path, aSource)) Fail(EINVAL);
                 if (target.collision == Collision::Merge) {
                     for (const auto& child : Children(aSource))
                         entry([&] { moveEntry(child, target.path, child.filename().string()); });
                     if (::rmdir(aSource.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST) Fail(errno);
                     return;
                 }
                 const bool replace = target.collision == Collision::Replace;
                 if (replace) {
                     if (::rename(aSource.c_str(), target.path.c_str()) == 0) return;
                 } else if (::renameat2(AT_FDCWD, aSource.c_str(), AT_FDCWD, target.path.c_str(), RENAME_NOREPLACE) == 0) {
                     return;
                 } else if (errno == EINVAL || errno == ENOSYS) {
                     Rename(aSource, target.path, false);
                     return;
                 }
                 if (errno != EXDEV) Fail(errno);
                 // Another file system: the copy goes into place whole before the source goes.
                 durable_ = true;
                 try {
                     copyInto(aSource, st, target.path, replace);
                 } catch (...) {
                     durable_ = false;
                     throw;
                 }
                 durable_ = false;
                 SyncFolder(aFolder);
                 std::error_code ec;
                 fs::remove_all(aSource, ec);
                 if (ec) Fail(ec.value());
             });
}

void BatchRun::deleteEntry(const fs::path& aPath) {
    const std::string path = aPath.string();
    withItem([&] { return sink_.PreDeleteItem(path); }, [&](HResult r) { return sink_.PostDeleteItem(path, r); },
             [&] {
                 CheckCancel();
                 struct stat st;
                 if (!LStat(aPath, st)) return;  // gone already
                 if (isFolder(st)) {
                     const auto children = Children(aPath);
                     if (has(fofNoRecursion)) {
                         for (const auto& child : children) {
                             struct stat cst;
                             if (LStat(child, cst) && isFolder(cst)) Fail(ENOTEMPTY);
                         }
                     }
                     for (const auto& child : children) entry([&] { deleteEntry(child); });
                     if (::rmdir(aPath.c_str()) != 0) Fail(errno);
                 } else if (::unlink(aPath.c_str()) != 0) {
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
                 const fs::path source(aItem.source);
                 struct stat st, existing;
                 if (!LStat(source, st)) Fail(ENOENT);
                 const fs::path folder = source.parent_path();
                 fs::path target = folder / aItem.name;
                 if (LStat(target, existing) && !(existing.st_dev == st.st_dev && existing.st_ino == st.st_ino)) {
                     if (!has(fofRenameOnCollision)) Fail(EEXIST);  // a rename never replaces another item
                     target = folder / FreeName(folder, aItem.name);
                 }
                 step(1);
                 if (target != source) Rename(source, target, false);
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
            moveEntry(aItem.source, folder, name);
            step(1);
            break;
        }
        case Tvx_FileOperationType::foDelete:
            step(1);
            deleteEntry(aItem.source);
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
        result = run.FirstFailure();
    } catch (const Cancelled&) {
        result = run.FirstFailure();
        aborted_ = true;
    } catch (const SinkStop& stop) {
        aborted_ = true;
        run.NoteFailure(stop.result);
        result = run.FirstFailure();
    }
    const HResult finished = aSink.FinishOperations(result);
    return Failed(result) ? result : finished;
}

}  // namespace vexa
