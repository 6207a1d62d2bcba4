#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

// The sources of a move across file systems whose copies arrived whole in the target.
namespace vexa::filesteps {

// Entries are noted as their copies are complete, each as it was when it was copied,
// the entries of a folder before the folder itself. Once the moved item is in place only
// these leave the source: an entry that was not copied (a full disk, a file that cannot
// be read, a pipe) stays where it was, and so does every folder that still holds
// something.
class MovedSources {
public:
    void Note(std::string aPath, const struct stat& aStat);
    // How many entries are noted; Forget goes back to such a mark when the copy of a
    // folder is given up after some of its entries had arrived in it.
    std::size_t Mark() const { return entries_.size(); }
    void Forget(std::size_t aMark);
    // Removes the noted entries from the source. An entry replaced or changed since its
    // copy was taken stays (the copy is not what it holds now): another identity, or
    // another change time, which no writer can set back as it can the size and the
    // modification time. Every file is judged before the first goes. A folder that is not
    // empty stays too. Every entry is tried; the first failure is raised afterwards.
    void Remove() const;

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
    // Whether the item at the entry's path is still the one copied, as it was then.
    static bool Unchanged(const Entry& aEntry, const struct stat& aNow);
    std::vector<Entry> entries_;
};

}  // namespace vexa::filesteps
