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

std::string TUnrecordedOutcomes::Database() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FDatabase;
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

std::vector<TUnrecordedOutcomesByConnection::TConnectionItems> TUnrecordedOutcomesByConnection::Unrecorded() const {
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<TConnectionItems> all;
    for (const auto& [guid, outcomes] : FItems) {
        TConnectionItems items{guid, outcomes->Database(), {}, {}};
        for (const auto& outcome : outcomes->All())
            (outcome.SendResult == 0 ? items.Sent : items.Failed).push_back(outcome.Tag);
        if (!items.Sent.empty() || !items.Failed.empty()) all.push_back(std::move(items));
    }
    return all;
}

std::string OutcomesOfShippingItems(const std::vector<std::int64_t>& aTags) {
    std::string text = aTags.size() == 1 ? "The outcome of shipping item " : "The outcomes of shipping items ";
    for (std::size_t i = 0; i < aTags.size(); ++i) text += (i ? ", " : "") + std::to_string(aTags[i]);
    return text;
}

}  // namespace vexa
