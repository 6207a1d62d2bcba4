#pragma once
#include <sys/stat.h>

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

class HeldFolder {
public:
    // The folder a caller named, links in its name followed as the caller wrote it.
    // nullopt when nothing is there; other failures raise.
    static std::optional<HeldFolder> OpenNamed(const std::string& aPath);
    // The entry aName of aParent, which a look found to be the folder aSeen: opened without
    // following a link, and only when it is still that folder. A link or anything else in
    // its place fails with "Not a directory", another folder with "Stale file handle"; the
    // entry is left alone.
    static HeldFolder OpenEntry(const HeldFolder& aParent, const std::string& aName, const struct stat& aSeen);

    int fd() const { return fd_.get(); }
    // Whether aOther (a look or a note) is this folder.
    bool Is(const struct stat& aOther) const { return aOther.st_dev == st_.st_dev && aOther.st_ino == st_.st_ino; }
    // Looks at an entry without following a link; false when it is gone.
    bool Look(const std::string& aName, struct stat& aStat) const;
    // The entries ("." and ".." left out), each path aPath "/" name.
    std::vector<Child> Entries(const std::string& aPath) const;
    // Removes the emptied folder aName when it is still aFolder; the folder is left alone
    // when another item has taken its name (that fails as OpenEntry does). False when it
    // still holds something.
    bool RemoveFolder(const std::string& aName, const HeldFolder& aFolder) const;

private:
    HeldFolder(FileHandle aFd, const struct stat& aStat) : fd_(std::move(aFd)), st_(aStat) {}
    FileHandle fd_;
    struct stat st_;
};

// Whether the listed type (or, where the listing does not say, a look) makes it a folder.
bool IsFolderEntry(const HeldFolder& aFolder, const Child& aChild);

// Removes the entry aName of aFolder and, for a folder, everything in it, through held
// folders (links removed as links, never followed). Every entry is tried; the first
// failure is raised afterwards. A missing entry is no failure.
void RemoveTreeAt(const HeldFolder& aFolder, const std::string& aName);
// The same for the item a caller named (its folder as the caller wrote it).
void RemoveTree(const std::string& aPath);

}  // namespace vexa::filesteps
