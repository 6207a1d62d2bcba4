#pragma once
#include <cstddef>
#include <string>

namespace vexa::bench {

struct BenchArgs {
    std::size_t messages = 0;         // N (0: each part's default)
    std::size_t messageBytes = 4096;  // size of each raw message
};

// Resource use of this process so far.
struct Usage {
    double cpuMs = 0;      // user + system
    long peakRssKib = 0;   // peak resident set size since the last ResetPeak
    long rssKib = 0;       // resident set size now
};
Usage currentUsage();
// Starts a new peak (Linux clear_refs), so that a part's peak is its own.
void resetPeak();

// Prints one result line: part, messages, wall time, messages per second, CPU ms per
// message, peak memory and how far the peak rose above the memory at the start. Returns
// the messages per second.
double report(const std::string& part, std::size_t messages, double wallMs, const Usage& before, const Usage& after);
// The same for a reference run in another process (its CPU time measured by the caller).
double reportReference(const std::string& part, std::size_t messages, double wallMs, double cpuMs);
// CPU time (user + system) of the waited-for child processes so far.
double childrenCpuMs();
// Prints ours against a reference: "ratio <label> = ours / reference".
void reportRatio(const std::string& label, double ours, double reference);

// The parts of the program. A part lives in a file of its own; one that is not linked
// in (weak symbol) is reported as missing.
int runSendBench(const BenchArgs& args);
int runRetrieveBench(const BenchArgs& args) __attribute__((weak));

}  // namespace vexa::bench
