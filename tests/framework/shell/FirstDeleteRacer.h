#pragma once
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "tests/support/UnprivilegedRun.h"

// A local user racing a batch that removes what it walked: it waits for the first entry
// deleted in a watched folder (inotify) and then makes one change at once.
namespace vexa::test {

enum class RaceChange {
    None,             // nothing: the batch runs as if alone
    SwapForLink,      // a folder renamed away ("<name>.away") and a link to outside put in its place
    Append,           // every regular file still in the tree appended to
    ReplaceByRename,  // every regular file still in the tree replaced by a new one renamed over it
    MoveOut,          // a folder renamed into the outside folder (as "moved")
};

struct RacePlaces {
    std::filesystem::path watched;  // the folder whose first deletion starts the change
    std::filesystem::path swapped;  // SwapForLink, MoveOut: the folder swapped or moved
    std::filesystem::path outside;  // SwapForLink: where the link points; MoveOut: where it goes
    std::filesystem::path tree;     // Append, ReplaceByRename: the files changed
    std::filesystem::path work;     // the racer's own folder (it must be able to write there)
};

// What a racer's appended or replacing file holds: Append adds this to the file,
// ReplaceByRename puts it in place of the file.
inline constexpr char kRacerBytes[] = "+written by the racer";

// The parent's side: the racer started as `user` (this test again, in its racer part),
// watching once the constructor returns.
class FirstDeleteRacer {
public:
    FirstDeleteRacer(const UnprivilegedUser& aUser, RaceChange aChange, const RacePlaces& aPlaces);
    ~FirstDeleteRacer();
    FirstDeleteRacer(const FirstDeleteRacer&) = delete;
    FirstDeleteRacer& operator=(const FirstDeleteRacer&) = delete;

    struct Outcome {
        bool acted = false;  // false also when the batch had finished with the place first
        // Files (paths relative to the tree) written while the batch had not reached them:
        // their writes are finished before the batch's last look at them.
        std::set<std::string> written;
        // Files written where the batch crossed the racer: the write may fall between the
        // batch's last look and its removal, which nobody can tell apart.
        std::set<std::string> crossed;
        std::string log;
    };
    // Waits (bounded) for the racer's end.
    Outcome Finish();

private:
    RacePlaces places_;
    std::unique_ptr<UnprivilegedChild> child_;
};

// Makes the racer the owner of every item from aRoot down (it may change them all).
void GiveTree(const std::filesystem::path& aRoot, const UnprivilegedUser& aUser);

// The racer's part, in the child: call when InUnprivilegedRun().
void RaceAsChild();

}  // namespace vexa::test
