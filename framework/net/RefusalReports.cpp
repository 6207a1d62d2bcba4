#include "framework/net/RefusalReports.h"

#include <algorithm>

namespace vexa {

TRefusalReports::Report TRefusalReports::Take(Clock::time_point aNow) {
    Report r{FLastReason, FUnreported, {}, 0};
    for (const auto& [address, count] : FGaveWay)
        if (count > r.gaveWayMost || (count == r.gaveWayMost && address < r.gaveWayMostAddress)) {
            r.gaveWayMostAddress = address;
            r.gaveWayMost = count;
        }
    FGaveWay.clear();
    FUnreported = 0;
    FReported = true;
    FLastReport = aNow;
    return r;
}

std::optional<TRefusalReports::Report> TRefusalReports::Refused(const std::string& aReason, Clock::time_point aNow,
                                                                const std::string& aGaveWay) {
    if (!aGaveWay.empty()) {
        if (const auto it = FGaveWay.find(aGaveWay); it != FGaveWay.end())
            ++it->second;
        else if (FGaveWay.size() < MaxGaveWayAddresses)
            FGaveWay.emplace(aGaveWay, 1);
    }
    ++FTotal;
    ++FUnreported;
    FLastReason = aReason;
    FLastRefusal = aNow;
    if (FReported && aNow - FLastReport < FInterval) return std::nullopt;
    return Take(aNow);
}

std::optional<TRefusalReports::Report> TRefusalReports::Due(Clock::time_point aNow) {
    const auto due = NextDue();
    if (!due || aNow < *due) return std::nullopt;
    return Take(aNow);
}

std::optional<TRefusalReports::Clock::time_point> TRefusalReports::NextDue() const {
    if (FUnreported == 0) return std::nullopt;
    return std::min(FLastRefusal + FQuietTime, FLastReport + FInterval);
}

}  // namespace vexa
