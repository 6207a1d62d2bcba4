#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

namespace vexa {

// Counts the connections a command server closed unserved and says when to tell of
// them, so that a burst (a flood, a task limit reached) gives few entries and yet every
// refusal reaches one: the first refusal is told at once unless an entry was written
// within Interval; the rest of a burst is told when the burst is over (no refusal for
// QuietTime) or when Interval has passed since the last entry.
//
// Not synchronised: its owner guards it.
class TRefusalReports {
public:
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::milliseconds;

    struct Report {
        std::string reason;      // the reason of the burst's last refusal
        std::size_t count = 0;   // refusals since the last report
        // Of the served connections closed for new ones since the last report: the peer
        // address that gave way most, and how often (0: none gave way).
        std::string gaveWayMostAddress;
        std::size_t gaveWayMost = 0;
    };

    // How many addresses that gave way are counted between two reports; the rest of a
    // flood from ever new addresses is counted in the total only.
    static constexpr std::size_t MaxGaveWayAddresses = 4096;

    explicit TRefusalReports(Ms aInterval, Ms aQuietTime) : FInterval(aInterval), FQuietTime(aQuietTime) {}

    // Counts one refusal (aGaveWay: the peer address of a served connection that gave way
    // for a new one, empty otherwise); the report to write now, if any.
    std::optional<Report> Refused(const std::string& aReason, Clock::time_point aNow,
                                  const std::string& aGaveWay = {});
    // The report that is due by now (the burst is over, or the interval has passed).
    std::optional<Report> Due(Clock::time_point aNow);
    // When the next report falls due; nothing when nothing is left to tell.
    std::optional<Clock::time_point> NextDue() const;
    std::size_t Total() const { return FTotal; }

private:
    Report Take(Clock::time_point aNow);

    Ms FInterval;
    Ms FQuietTime;
    std::size_t FTotal = 0;
    std::size_t FUnreported = 0;
    std::string FLastReason;
    std::unordered_map<std::string, std::size_t> FGaveWay;
    Clock::time_point FLastRefusal{};
    Clock::time_point FLastReport{};
    bool FReported = false;
};

}  // namespace vexa
