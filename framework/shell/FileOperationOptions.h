#pragma once
#include <cstdint>
#include <initializer_list>

namespace vexa {

enum class Tvx_FileOperationType : std::uint8_t { foCopy = 0, foMove = 1, foDelete = 2, foRename = 3, foNew = 4 };

// One option per operation flag of the platform's file operations; the ordinal is the
// bit of the option in Tvx_FileOperationOptions.
enum Tvx_FileOperationOption : std::uint8_t {
    fofAllowUndo = 0,
    fofFilesOnly,
    fofNoConfirmation,
    fofNoConfirmMkDir,
    fofNoConnectedElements,
    fofNoCopySecurityAttribs,
    fofNoErrorUi,
    fofNoRecursion,
    fofRenameOnCollision,
    fofSilent,
    fofWantNukeWarning,
    fofxAddUndoRecord,
    fofxNoSkipJunctions,
    fofxPreferHardlink,
    fofxShowElevationPrompt,
    fofxEarlyFailure,
    fofxPreserveFileExtensions,
    fofxKeepNewerFile,
    fofxNoCopyHooks,
    fofxNoMinimizeBox,
    fofxMoveAclsAcrossVolumes,
    fofxDontDisplaySourcePath,
    fofxDontDisplayDestPath,
    fofxRecycleOnDelete,
    fofxRequireElevation,
    fofxCopyAsDownload,
    fofxDontDisplayLocations,
};

inline constexpr int FileOperationOptionCount = 27;

// A set of options stored in 32 bits, bit n standing for the option of ordinal n.
class Tvx_FileOperationOptions {
public:
    constexpr Tvx_FileOperationOptions() = default;
    constexpr Tvx_FileOperationOptions(std::initializer_list<Tvx_FileOperationOption> aOptions) {
        for (auto o : aOptions) bits_ |= 1u << o;
    }
    static constexpr Tvx_FileOperationOptions FromMask(std::uint32_t aMask) {
        Tvx_FileOperationOptions s;
        s.bits_ = aMask;
        return s;
    }
    constexpr std::uint32_t Mask() const { return bits_; }
    constexpr bool Contains(Tvx_FileOperationOption o) const { return (bits_ >> o) & 1u; }
    constexpr Tvx_FileOperationOptions& Include(Tvx_FileOperationOption o) {
        bits_ |= 1u << o;
        return *this;
    }
    constexpr Tvx_FileOperationOptions& Exclude(Tvx_FileOperationOption o) {
        bits_ &= ~(1u << o);
        return *this;
    }
    constexpr bool operator==(const Tvx_FileOperationOptions&) const = default;

private:
    std::uint32_t bits_ = 0;
};

// The platform's operation flags of a set: the OR of the flag values of its options
// (bits without an option add nothing).
std::uint32_t FileOperationFlags(Tvx_FileOperationOptions aOptions);

}  // namespace vexa
