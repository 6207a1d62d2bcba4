#pragma once
#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>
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

// Fresh temporary names for items on their way into place (".vxtmp-" and 12 random hex
// digits). One seed from the system per batch, then a fast generator: asking the system
// for randomness per name cost more than copying a small file.
class TempNames {
public:
    TempNames();
    std::string In(const std::string& aFolder);

private:
    std::mt19937_64 engine_;
};

// Renames aFrom to aTo. Without aReplace an item that appeared at aTo meanwhile is
// never replaced (the step fails with "File exists").
void Rename(const std::filesystem::path& aFrom, const std::filesystem::path& aTo, bool aReplace);

// The same relative to folder descriptors (AT_FDCWD: the working folder).
void RenameAt(int aFromFolder, const std::string& aFrom, int aToFolder, const std::string& aTo, bool aReplace);

// Flushes a folder's entries (names renamed into it) to the disk.
void SyncFolder(const std::filesystem::path& aFolder);

// One entry of a folder with its type as the folder listing tells it (DT_REG, DT_DIR,
// DT_LNK ...; DT_UNKNOWN where the file system does not say). Plain texts: a batch
// handles every entry of a tree, and parsing each path costs more than its copy.
struct Child {
    std::string path;  // the folder's path, "/", the name
    std::string name;
    unsigned char type;
};
// The entries of a folder ("." and ".." left out), in the order the system gives them.
std::vector<Child> Children(const std::filesystem::path& aFolder);
// The same for a folder opened already (aDir is read to its end); each path is aPath,
// "/", the name.
std::vector<Child> ReadChildren(DIR* aDir, const std::string& aPath);
// Whether the entry is a folder (not following a link); false when it is gone.
bool IsFolderEntry(const Child& aChild);

// The process's umask as the system reports it (asking umask(2) would change it for every
// thread for a moment); nullopt where it cannot be read.
std::optional<mode_t> ProcessUmask();

// Whether aInner lies inside aOuter (or is it), comparing resolved paths.
bool IsWithin(const std::filesystem::path& aInner, const std::filesystem::path& aOuter);

// Removes a temporary item (a file or a whole folder, links not followed, through held
// folders) unless released.
class TempItem {
public:
    explicit TempItem(std::string aPath) : path_(std::move(aPath)) {}
    ~TempItem();
    TempItem(const TempItem&) = delete;
    TempItem& operator=(const TempItem&) = delete;
    const std::string& path() const { return path_; }
    void Release() { released_ = true; }

private:
    std::string path_;
    bool released_ = false;
};

// An open file descriptor, closed on destruction.
class FileHandle {
public:
    explicit FileHandle(int aFd = -1) : fd_(aFd) {}
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle(FileHandle&& aOther) noexcept : fd_(aOther.fd_) { aOther.fd_ = -1; }
    FileHandle& operator=(FileHandle&& aOther) noexcept {
        if (this != &aOther) Reset(std::exchange(aOther.fd_, -1));
        return *this;
    }
    int get() const { return fd_; }
    // Takes aFd instead (closing the one held).
    void Reset(int aFd);
    // Closes now, raising the close error (a delayed write error shows there).
    void Close();

private:
    int fd_;
};

}  // namespace vexa::filesteps
