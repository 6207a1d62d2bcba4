#include "mailservice/workers/UnrecordedOutcomes.h"

namespace vexa {

void TUnrecordedOutcomes::BelongTo(const std::string& aDatabase) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FDatabase == aDatabase) return;
    FDatabase = aDatabase;
    FItems.clear();
}

bool TUnrecordedOutcomes::Remember(TOutcome aOutcome) {
    std::lock_guard<std::mutex> lock(FLock);
    const std::int64_t tag = aOutcome.Tag;
    return FItems.emplace(tag, std::move(aOutcome)).second;
}

bool TUnrecordedOutcomes::Contains(std::int64_t aTag) const {
    std::lock_guard<std::mutex> lock(FLock);
    return FItems.count(aTag) != 0;
}

void TUnrecordedOutcomes::Forget(std::int64_t aTag) {
    std::lock_guard<std::mutex> lock(FLock);
    FItems.erase(aTag);
}

std::vector<TUnrecordedOutcomes::TOutcome> TUnrecordedOutcomes::All() const {
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<TOutcome> all;
    for (const auto& [tag, outcome] : FItems) all.push_back(outcome);
    return all;
}

bool TUnrecordedOutcomes::Empty() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FItems.empty();
}

std::shared_ptr<TUnrecordedOutcomes> TUnrecordedOutcomesByConnection::For(const TGUID& aGUID) {
    std::lock_guard<std::mutex> lock(FLock);
    auto& slot = FItems[GuidToString(aGUID)];
    if (!slot) slot = std::make_shared<TUnrecordedOutcomes>();
    return slot;
}

}  // namespace vexa
