#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vexa {

// The machine's processors and the process's restriction to a group of them.
//
// Masks are 64 bits wide: bit n stands for processor n, so processors above 63 are
// outside every mask (like a processor group of the platform). The "system mask" is
// the mask of the processors that are online.
//
// Where the figures come from here:
// - logical processors, cores, packages: /sys/devices/system/cpu/cpuN/topology (a
//   core is a distinct package and core id; cpus without topology count as one core
//   each);
// - NUMA nodes: /sys/devices/system/node/nodeN (1 when the system shows none);
// - caches of levels 1 to 3: /sys/devices/system/cpu/cpuN/cache/indexM, every
//   distinct cache once (level 1 counts data and instruction caches separately, as
//   the platform did), sizes summed in bytes;
// - vendor: CPUID leaf 0 on x86, else the "vendor_id" line of /proc/cpuinfo, else "";
// - efficiency classes: the kernel's hybrid core types (/sys/devices/cpu_atom/cpus
//   are efficiency cores, class 0; /sys/devices/cpu_core/cpus performance cores,
//   class 1), else the relative capacity cpuN/cpu_capacity, else the highest clock
//   cpuN/cpufreq/cpuinfo_max_freq, whose values are grouped so that figures within
//   15% of a group's lowest one share its class (favoured cores of one kind differ
//   by a few percent only). Classes are numbered from 0 upwards in the order of the
//   figure. When nothing tells the cores apart, all are class 0.
class TCPUInfo {
  public:
    // Pairs (efficiency class, processor mask) in ascending class order; a higher
    // class means more performance.
    class TProcessorEfficiencyClasses {
      public:
        // Collects from the running system.
        TProcessorEfficiencyClasses();
        // Collects from a copy of the sysfs tree ("<root>/devices/system/cpu/...")
        // with the given masks; used to examine other machines' layouts.
        TProcessorEfficiencyClasses(const std::string& sysfsRoot, std::uint64_t systemMask);

        void Collect();
        // One line "EfficiencyClass %d : %d cores (higher more power)" per entry,
        // lines joined with CR LF, no final line break.
        std::string AsText() const;

        const std::vector<std::pair<std::uint8_t, std::uint64_t>>& Entries() const { return entries_; }
        int Count() const { return static_cast<int>(entries_.size()); }

      private:
        std::string root_;
        std::uint64_t systemMask_ = 0;
        bool live_ = true;
        std::vector<std::pair<std::uint8_t, std::uint64_t>> entries_;
    };

    // The number of processors that are online.
    static int ProcessorCount();
    static int LogicalProcessorCount();
    static int NumaNodeCount();
    static int ProcessorCoreCount();
    static int ProcessorPackageCount();
    // Level 1 to 3 (other levels give 0).
    static int CacheCount(int level);
    static std::int64_t CacheSize(int level);
    static bool HyperThreading();
    static std::string Vendor();
    static const TProcessorEfficiencyClasses& EfficiencyClasses();

    static int CountProcessors(std::uint64_t Mask);
    // The mask of the processors that are online; the calling thread's affinity mask.
    static std::uint64_t SystemAffinityMask();
    static std::uint64_t ProcessAffinityMask();
    // Highest class AND the system mask; all lower classes AND the system mask (0 when
    // there is only one class).
    static std::uint64_t PerformanceProcessorMask();
    static std::uint64_t EfficiencyProcessorMask();
    static int PerformanceProcessorCount();
    static int EfficiencyProcessorCount();

    // Restricts every thread of the process to the mask. False for 0 and when the
    // system refuses the mask or applies only part of it (processors that are not
    // online or not allowed); true at once when the mask is in force already.
    static bool SetProcessAffinity(std::uint64_t Mask);
    static bool UseAllProcessors();
    static bool UsePerformanceProcessors();
    static bool UseEfficiencyProcessors();

    // Forgets what was collected; the next query collects again.
    static void Reset();
};

}  // namespace vexa
