#include "mailservice/workers/ShippingItemState.h"

#include "framework/db/TransactionHelper.h"
#include "mailservice/core/Exceptions.h"
#include "mailservice/workers/WorkerStatements.h"

namespace vexa {

void SetShippingItemState(TCustomVexaTransaction& aTransaction, std::int64_t aShippingItemKey, std::int32_t aState) {
    if (aState < 0 || aState > 15)
        EVexaMailServiceServiceException::RaiseException("Invalid Shipping items state value (%d)!", {aState});
    const std::int64_t status = aTransaction.SelectValue(workersql::kItemStatus, {aShippingItemKey}).AsInt64();
    if (status == -1 || status == aState) return;
    aTransaction.ExecSQL(workersql::kAddItemStatus, {aState, aShippingItemKey});
    const std::int64_t folderItem = aTransaction.SelectValue(workersql::kItemFolderItem, {aShippingItemKey}).AsInt64();
    if (folderItem == -1) return;
    std::int32_t mirror = -1;
    switch (aState) {
        case 1: mirror = 0; break;
        case 2: mirror = 7; break;
        case 4: mirror = 6; break;
        case 8: mirror = 5; break;
        default: return;
    }
    aTransaction.ExecSQL(workersql::kMirrorFolderItem, {mirror, folderItem});
}

}  // namespace vexa
