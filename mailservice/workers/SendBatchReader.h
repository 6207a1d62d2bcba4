#pragma once
#include <cstdint>
#include <functional>
#include <limits>

#include "mailservice/mail/SendMessageItems.h"

namespace vexa {

class TIBSQL;
class TPreparedStatements;

// An account's pending mails in batches of a given size, in key order, each batch after
// the last key of the one before. A batch is read a row at a time into a list of its own,
// so that the next batch can be read while the one before it is sent (a row in each wait
// for the server) instead of between the two while the server waits; what is left of it
// is read when it is taken. Reading ahead may fail (a rollback can end the cursor): the
// batch is then read again, whole, when it is taken.
class TSendBatchReader {
public:
    // Makes the item of one row (the statement's current row) in the list, or none for a
    // row the caller leaves out.
    using TAddItem = std::function<void(Tvx_MailClient_SendMessageItems& aList, TIBSQL& aRow)>;

    TSendBatchReader(TPreparedStatements& aStatements, std::int64_t aAccountKey, int aBatchSize, TAddItem aAddItem);

    // Starts the batch after the last one taken; none of its rows is read yet.
    void Begin();
    // Reads the next row of the batch begun, for a wait for the server; a failure is kept
    // for Take, never raised.
    void ReadAhead();
    // The batch begun, whole, in place of aList's items; how many rows it had (rows left
    // out count too: fewer than the batch size means the queue is through). Raises what
    // the read raises.
    int Take(Tvx_MailClient_SendMessageItems& aList);
    int BatchSize() const { return batchSize_; }

private:
    // Reads one row into items_; false once the batch has none left.
    bool readRow();

    TPreparedStatements& statements_;
    std::int64_t accountKey_;
    int batchSize_;
    TAddItem addItem_;
    Tvx_MailClient_SendMessageItems items_;
    std::int64_t afterKey_ = std::numeric_limits<std::int64_t>::min();  // the last key taken
    std::int64_t lastKey_ = afterKey_;  // the last key of the batch begun, read so far
    int rows_ = 0;                      // rows of the batch begun, read so far
    bool open_ = false;       // the batch's statement has run
    bool exhausted_ = false;  // and every row of it is read
    bool aheadFailed_ = false;
};

}  // namespace vexa
