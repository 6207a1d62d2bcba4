#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/shell/HeldFolder.h"
#include "framework/shell/ShellResult.h"

// The sources of a move across file systems whose copies arrived whole in the target.
namespace vexa::filesteps {

// Entries are noted as their copies are complete, each as it was when it was copied,
// the entries of a folder before the folder itself. Once the moved item is in place only
// these leave the source: an entry that was not copied (a full disk, a file that cannot
// be read, a pipe) stays where it was, and so does every folder that still holds
// something.
class MovedSources {
public:
    // aTop: the moved item's path, aTopName its name in aParent, the folder holding it,
    // held from before the copy on (it outlives this object).
    MovedSources(std::string aTop, std::string aTopName, const HeldFolder& aParent);
    void Note(std::string aPath, const struct stat& aStat);
    // How many entries are noted; Forget goes back to such a mark when the copy of a
    // folder is given up after some of its entries had arrived in it.
    std::size_t Mark() const { return entries_.size(); }
    void Forget(std::size_t aMark);
    // Removes the noted entries from the source, each judged again just before it goes:
    // one replaced or changed since its copy was taken stays (the copy is not what it
    // holds now): another identity, size or modification time, or another change time,
    // which no writer can set back. The one change time that is not a writer's is the one
    // this removal gave an inode by unlinking another of its noted links just before.
    // Every removal is made through the entry's folder, opened without following a link
    // and only while it is the folder noted; a folder that is no longer that one is left
    // alone with everything in it, and it and its entries fail. A folder that is not
    // empty stays. Every
    // entry is tried; the first failure is raised afterwards.
    void Remove();

private:
    struct Entry {
        std::string path;
        dev_t device;
        ino_t inode;
        mode_t type;
        off_t size;
        struct timespec modified;
        struct timespec changed;
    };
    using Identity = std::pair<dev_t, ino_t>;
    // The folder holding a noted entry and the entry's name there.
    std::pair<std::string, std::string> place(const std::string& aPath) const;
    // The noted folder aKey (the top's folder: aParent): one still open, else opened as
    // ".." of an open folder noted inside it, else through the folders above it. The
    // reference holds until the next call.
    const HeldFolder& folder(const std::string& aKey);
    // Whether the item looked at is still the one copied, as it was then.
    bool unchanged(const Entry& aEntry, const struct stat& aNow) const;
    void removeEntry(const Entry& aEntry);

    std::string top_;
    std::string topName_;
    const HeldFolder& parent_;
    std::vector<Entry> entries_;
    // Set up by Remove: noted links per inode still to go, the change time an inode had
    // right after this removal unlinked one of its links, the folders open (a few, the
    // least recently used closed first, so a tree of any depth takes a bounded number of
    // descriptors) and those that could not be opened.
    struct OpenFolder {
        HeldFolder folder;
        std::uint64_t used;
    };
    std::map<Identity, std::size_t> linksToGo_;
    std::map<Identity, struct timespec> changedByUs_;
    std::map<std::string, const Entry*> folderNotes_;
    std::map<std::string, OpenFolder> open_;
    std::uint64_t uses_ = 0;
    std::map<std::string, HResult> unusable_;
};

}  // namespace vexa::filesteps
