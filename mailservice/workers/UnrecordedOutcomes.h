#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/Guid.h"

namespace vexa {

// The mails of one connection that the server took but whose outcome the database
// refused, even the state bit: queued in the database as before, they would go out again
// every cycle. Kept for as long as the service runs, longer than any one worker (a worker
// that ends after a failed cycle is replaced by a new one, which must still know them):
// their sends leave them out, and each cycle tries to store their outcome again. Shared
// by the connection's workers (an ending one may overlap its successor).
class TUnrecordedOutcomes {
  public:
    // What the record of a sent mail needs.
    struct TOutcome {
        std::int64_t Tag = 0;  // the shipping item
        std::int32_t SendResult = 0;
        std::string MessageID;
        std::string SendProtocol;
        // The account's server and user name, for the status entry of the late record.
        std::string Server;
        std::string UserName;
    };

    // The database the items belong to; a connection moved to another database drops
    // what it knew of the one before (its keys name other mails there).
    void BelongTo(const std::string& aDatabase);
    // False when the item is known already.
    bool Remember(TOutcome aOutcome);
    bool Contains(std::int64_t aTag) const;
    void Forget(std::int64_t aTag);
    std::vector<TOutcome> All() const;
    bool Empty() const;
    // "server:file" of the database the items belong to.
    std::string Database() const;

  private:
    mutable std::mutex FLock;
    std::string FDatabase;
    std::map<std::int64_t, TOutcome> FItems;
};

// One TUnrecordedOutcomes per connection, for the send main thread's workers.
class TUnrecordedOutcomesByConnection {
  public:
    std::shared_ptr<TUnrecordedOutcomes> For(const TGUID& aGUID);

    // The connections that still know mails without a stored outcome: when the service
    // stops, the ones sent may go out again after its restart, and the failed ones (a
    // server that refused them, one that never answered) are tried again.
    struct TConnectionItems {
        std::string GUID;
        std::string Database;
        std::vector<std::int64_t> Sent;
        std::vector<std::int64_t> Failed;
    };
    std::vector<TConnectionItems> Unrecorded() const;

  private:
    mutable std::mutex FLock;
    std::map<std::string, std::shared_ptr<TUnrecordedOutcomes>> FItems;
};

// "The outcome of shipping item 7" or "The outcomes of shipping items 7, 8", for the
// entries that name mails whose outcome the database did not take.
std::string OutcomesOfShippingItems(const std::vector<std::int64_t>& aTags);

}  // namespace vexa
