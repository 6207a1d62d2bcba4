#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/shell/ShellResult.h"

// The single file-system steps the batch is made of. Each raises FileStepError with the
// system's error number wrapped as a result code when it fails.
namespace vexa::filesteps {

struct FileStepError {
    HResult result;
};

[[noreturn]] void Fail(int aErrno);

// lstat; false when the item does not exist, raises on other errors.
bool LStat(const std::filesystem::path& aPath, struct stat& aStat);

// Makes aFolder and every missing folder above it; a file (or anything but a folder,
// links followed) in the way fails with "Not a directory".
void EnsureFolder(const std::filesystem::path& aFolder);

// A name in aFolder that nothing holds yet: aName, else "stem (2).ext", "stem (3).ext" ...
std::string FreeName(const std::filesystem::path& aFolder, const std::string& aName);

// A fresh temporary name in aFolder for an item on its way into place.
std::filesystem::path TempName(const std::filesystem::path& aFolder);

// Renames aFrom to aTo. Without aReplace an item that appeared at aTo meanwhile is
// never replaced (the step fails with "File exists").
void Rename(const std::filesystem::path& aFrom, const std::filesystem::path& aTo, bool aReplace);

// Flushes a folder's entries (names renamed into it) to the disk.
void SyncFolder(const std::filesystem::path& aFolder);

// The entries of a folder ("." and ".." left out), in the order the system gives them.
std::vector<std::filesystem::path> Children(const std::filesystem::path& aFolder);

// Whether aInner lies inside aOuter (or is it), comparing resolved paths.
bool IsWithin(const std::filesystem::path& aInner, const std::filesystem::path& aOuter);

// Removes a temporary item (a file or a whole folder, links not followed) unless released.
class TempItem {
public:
    explicit TempItem(std::filesystem::path aPath) : path_(std::move(aPath)) {}
    ~TempItem();
    TempItem(const TempItem&) = delete;
    TempItem& operator=(const TempItem&) = delete;
    const std::filesystem::path& path() const { return path_; }
    void Release() { released_ = true; }

private:
    std::filesystem::path path_;
    bool released_ = false;
};

// An open file descriptor, closed on destruction.
class FileHandle {
public:
    explicit FileHandle(int aFd = -1) : fd_(aFd) {}
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }
    // Closes now, raising the close error (a delayed write error shows there).
    void Close();

private:
    int fd_;
};

}  // namespace vexa::filesteps
