#include "mailservice/workers/ShippingItemState.h"

#include "framework/db/TransactionHelper.h"
#include "mailservice/core/Exceptions.h"
#include "mailservice/workers/MessageIdHash.h"
#include "mailservice/workers/PreparedStatements.h"
#include "mailservice/workers/WorkerStatements.h"

namespace vexa {

namespace {

// The folder item's status that mirrors a state bit; null for a state without one.
DbVariant folderItemMirror(std::int32_t aState) {
    if (aState < 0 || aState > 15)
        EVexaMailServiceServiceException::RaiseException("Invalid Shipping items state value (%d)!", {aState});
    switch (aState) {
        case 1: return 0;
        case 2: return 7;
        case 4: return 6;
        case 8: return 5;
        default: return {};
    }
}

}  // namespace

void SetShippingItemState(TCustomVexaTransaction& aTransaction, std::int64_t aShippingItemKey, std::int32_t aState) {
    const DbVariant mirror = folderItemMirror(aState);
    aTransaction.ExecSQL(workersql::kSetItemState, {aShippingItemKey, aState, mirror});
}

void SetShippingItemState(TPreparedStatements& aStatements, std::int64_t aShippingItemKey,
                          std::int32_t aState) {
    const DbVariant mirror = folderItemMirror(aState);
    aStatements.Run(workersql::kSetItemState, {aShippingItemKey, aState, mirror});
}

void RecordShippingItemOutcome(TPreparedStatements& aStatements, std::int64_t aShippingItemKey, std::int32_t aState,
                               std::int64_t aDocumentKey, const std::string& aMessageID) {
    const DbVariant mirror = folderItemMirror(aState);
    aStatements.Run(workersql::kRecordOutcome,
                    {aShippingItemKey, aState, mirror, aDocumentKey, MessageIdHash(aMessageID)});
}

}  // namespace vexa
