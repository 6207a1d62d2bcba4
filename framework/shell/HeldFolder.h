#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "framework/shell/FileSystemSteps.h"

// Walks that remove or move what they found: every step is taken relative to a folder held
// open, never through a path again, so a folder swapped for a link (or for another folder)
// after the look cannot send the walk elsewhere.
namespace vexa::filesteps {

// The failure of a folder that is not the one listed or noted: "Not a directory" for a
// link or anything else in its place (aNow null: not known), "Stale file handle" for
// another folder.
[[noreturn]] void FailReplaced(const struct stat* aNow);

// A folder held by a descriptor that only locates it (no read permission needed): the
// single-item steps relative to it (look, unlink, rename, open) need only the right to
// enter it, so a drop folder its owner may write and enter but not list works as any
// other. Only a listing opens the folder for reading.
class HeldFolder {
public:
    // The folder a caller named, links in its name followed as the caller wrote it (the
    // last one only with aFollowLast). nullopt when nothing is there; other failures raise.
    static std::optional<HeldFolder> OpenNamed(const std::string& aPath, bool aFollowLast = true);
    // The entry aName of aParent, which a look found to be the folder aSeen: opened without
    // following a link, and only when it is still that folder. A link or anything else in
    // its place fails with "Not a directory", another folder with "Stale file handle"; the
    // entry is left alone.
    static HeldFolder OpenEntry(const HeldFolder& aParent, const std::string& aName, const struct stat& aSeen);
    // The folder holding aChild (its ".."), only while it is the folder noted as aNoted:
    // "Stale file handle" when the child has been moved elsewhere meanwhile.
    static HeldFolder OpenAbove(const HeldFolder& aChild, const struct stat& aNoted);

    // The descriptor; a folder closed by its walk and not opened again fails with "Stale
    // file handle".
    int fd() const;
    // Whether aOther (a look or a note) is this folder.
    bool Is(const struct stat& aOther) const { return aOther.st_dev == st_.st_dev && aOther.st_ino == st_.st_ino; }
    // Looks at an entry without following a link; false when it is gone.
    bool Look(const std::string& aName, struct stat& aStat) const;
    // The entries ("." and ".." left out), each path aPath "/" name. A folder that may not
    // be listed fails with "Permission denied".
    std::vector<Child> Entries(const std::string& aPath) const;
    // Removes the emptied folder aName when it is still aFolder; the folder is left alone
    // when another item has taken its name (that fails as OpenEntry does). False when it
    // still holds something.
    bool RemoveFolder(const std::string& aName, const HeldFolder& aFolder) const;

    // Closes the descriptor, keeping the folder's identity for Reopen.
    void Close() { fd_.Reset(-1); }
    bool IsOpen() const { return fd_.get() >= 0; }
    // Opens a closed folder again as ".." of aChild, a folder found in it, and only while
    // that is still this folder: "Stale file handle" when the child has been moved
    // elsewhere meanwhile (the folder stays closed).
    void Reopen(const HeldFolder& aChild);

private:
    HeldFolder(FileHandle aFd, const struct stat& aStat) : fd_(std::move(aFd)), st_(aStat) {}
    FileHandle fd_;
    struct stat st_;
};

// The folders a walk is inside, outermost first. Only the innermost few stay open, so a
// tree of any depth takes a bounded number of descriptors (the process's other threads
// share its limit): a folder closed on the way down is opened again on the way up as ".."
// of the folder below it, checked to be the folder noted. When that fails (a folder was
// moved elsewhere meanwhile) the folder stays closed and every later step in it fails
// with "Stale file handle"; nothing outside is reached.
class FolderChain {
public:
    static constexpr std::size_t Kept = 8;

    // A folder entered for the scope; the caller's own stays open while it is the
    // innermost. Leave (or the end of the scope) opens the folder above again.
    class Level {
    public:
        Level(FolderChain& aChain, HeldFolder& aFolder);
        ~Level();
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;
        // Leaves the folder; the folder above is open again, or this raises.
        void Leave();

    private:
        FolderChain& chain_;
        HeldFolder& folder_;
        bool left_ = false;
    };

    std::size_t Depth() const { return levels_.size(); }

private:
    std::vector<HeldFolder*> levels_;
};

// Whether the listed type (or, where the listing does not say, a look) makes it a folder.
bool IsFolderEntry(const HeldFolder& aFolder, const Child& aChild);

// Removes the entry aName of aFolder and, for a folder, everything in it, through held
// folders (links removed as links, never followed; a bounded number of descriptors
// whatever the depth). Every entry is tried; the first failure is raised afterwards. A
// missing entry is no failure.
void RemoveTreeAt(HeldFolder& aFolder, const std::string& aName);
// The same for the item a caller named (its folder as the caller wrote it).
void RemoveTree(const std::string& aPath);

}  // namespace vexa::filesteps
