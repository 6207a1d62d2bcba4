/*
 * Keeps its place in the queue by key, not by an open cursor. Begin resets the batch to the last
 * key taken, and readRow runs the statement on its first call and steps through it afterwards.
 * Take moves the key forward only once the batch is whole, so a failed read can be repeated from
 * the same place.
 */
#include "mailservice/workers/SendBatchReader.h"

#include <algorithm>

#include "framework/db/IBSQL.h"
#include "mailservice/workers/PreparedStatements.h"
#include "mailservice/workers/WorkerStatements.h"

namespace vexa {

TSendBatchReader::TSendBatchReader(TPreparedStatements& aStatements, std::int64_t aAccountKey, int aBatchSize,
                                   TAddItem aAddItem)
    : statements_(aStatements), accountKey_(aAccountKey), batchSize_(aBatchSize), addItem_(std::move(aAddItem)) {}

void TSendBatchReader::Begin() {
    items_.Clear();
    lastKey_ = afterKey_;
    rows_ = 0;
    open_ = false;
    exhausted_ = false;
    aheadFailed_ = false;
}

bool TSendBatchReader::readRow() {
    if (exhausted_) return false;
    TIBSQL& rows = open_ ? statements_.Statement(workersql::kSendMessages)
                         : statements_.Run(workersql::kSendMessages,
                                           {accountKey_, workersql::kQueued, workersql::kSentOrFailed, afterKey_, batchSize_});
    open_ = true;
    if (rows.Eof()) {
        exhausted_ = true;
        return false;
    }
    // Key and count advance before addItem_ runs, so a row it leaves out still counts and is not
    // read again by the next batch.
    lastKey_ = std::max(lastKey_, rows.FieldByName("INCKEY").AsInt64());
    ++rows_;
    addItem_(items_, rows);
    rows.Next();
    return true;
}

void TSendBatchReader::ReadAhead() {
    if (aheadFailed_) return;
    try {
        readRow();
    } catch (const std::exception&) {
        aheadFailed_ = true;
    }
}

int TSendBatchReader::Take(Tvx_MailClient_SendMessageItems& aList) {
    if (aheadFailed_) Begin();  // read again from the batch's start
    while (readRow()) {
    }
    aList.Clear();
    for (const auto& item : items_) aList.Add(item);
    // Reached only when no read raised; otherwise the next Begin starts from the old key.
    afterKey_ = lastKey_;
    const int taken = rows_;
    items_.Clear();
    rows_ = 0;
    return taken;
}

}  // namespace vexa
