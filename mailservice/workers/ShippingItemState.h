#pragma once
#include <cstdint>
#include <string>

namespace vexa {

class TCustomVexaTransaction;
class TPreparedStatements;

// Adds a state bit (0..15) to a queued mail and mirrors it to the application's folder
// item (1 -> 0, 2 -> 7, 4 -> 6, 8 -> 5). A state outside 0..15 raises
// EVexaMailServiceServiceException "Invalid Shipping items state value (%d)!"; an
// unknown item, or one whose whole status equals the bit, changes nothing.
void SetShippingItemState(TCustomVexaTransaction& aTransaction, std::int64_t aShippingItemKey, std::int32_t aState);
// The same through a pass's prepared statements.
void SetShippingItemState(TPreparedStatements& aStatements, std::int64_t aShippingItemKey,
                          std::int32_t aState);

// The record of one send outcome, once its status document is stored (key 0 when it
// could not be): the state bit as SetShippingItemState adds it, a status-info row naming
// the document, and the item's link to that row with the hash of its Message-ID
// (MessageIdHash: no ID can make it fail). One
// statement, prepared once for all the items of a pass, so the item's row is written
// once per mail.
void RecordShippingItemOutcome(TPreparedStatements& aStatements, std::int64_t aShippingItemKey, std::int32_t aState,
                               std::int64_t aDocumentKey, const std::string& aMessageID);

}  // namespace vexa
