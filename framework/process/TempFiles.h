#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vexa {

// A registered temporary file: its name, the millisecond tick when it was registered,
// and its age in milliseconds (computed modulo 2^32, like the tick).
struct TFileTemp_Item {
    std::string FileName;
    std::uint32_t CreationTime = 0;
    std::uint32_t Age() const;
};

// The process's list of temporary files to delete automatically. The list is made
// on the first registration; when the process ends normally every registered file
// that still exists is deleted.
class TFileTemp_AutoDelete {
  public:
    // Registers an existing file (a missing one is ignored).
    static void AddTempFile(const std::string& aFile);
    // Deletes the registered files older than AMinimumFileAgeMS (all of them for 0 or
    // less) and forgets those that are gone; a file that cannot be deleted stays
    // registered for the next call.
    static void DoDelete(std::int64_t AMinimumFileAgeMS);
    // The registered files.
    static std::vector<TFileTemp_Item> Items();
};

// The system's millisecond tick, wrapping like a 32-bit counter.
std::uint32_t TickCount32();

// Creates a new empty file (mode 0600) with a unique name "TMPxxxx" + Extension (xxxx
// four hexadecimal digits; "TMPxxxx_2" + Extension ... when that name is taken) and
// returns its full name. Folder: with UseOriginTempFolder the origin temporary
// folder; otherwise the private one when it exists, else the chosen one, else the
// origin folder (created when missing). With AutoDelete the file is registered for
// deletion. The returned file always exists: when no name can be had, or the folder
// cannot take a file, vexa::Exception is raised.
std::string CreateTempFile(const std::string& Extension, bool AutoDelete, bool UseOriginTempFolder);

namespace detail {
// Gives the new file "<folder>/TMPxxxx.tmp" its final name: "TMPxxxx" + Extension,
// else "TMPxxxx_2" + Extension ... "TMPxxxx_501" + Extension, never replacing a file
// that exists. Returns the new name, or empty when every name was taken (the file then
// keeps its name); a rename that fails for another reason raises vexa::Exception.
std::string RenameNewTempFile(const std::string& tmpFile, const std::string& Extension);
}  // namespace detail

}  // namespace vexa
