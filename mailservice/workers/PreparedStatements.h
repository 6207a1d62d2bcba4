#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "framework/db/DbVariant.h"
#include "framework/db/IBSQL.h"

namespace vexa {

class TCustomVexaTransaction;

// The statements one transaction runs again and again (once per mail), each prepared on
// its first use and kept for the object's life: preparing a statement costs more than
// running it. A prepared statement outlives commits and rollbacks that retain the
// transaction. Statements are known by their text.
class TPreparedStatements {
  public:
    explicit TPreparedStatements(TCustomVexaTransaction& aTransaction) : FTransaction(aTransaction) {}
    TPreparedStatements(const TPreparedStatements&) = delete;
    TPreparedStatements& operator=(const TPreparedStatements&) = delete;

    TCustomVexaTransaction& Transaction() const { return FTransaction; }
    // How Run waits for a row another transaction holds: each try waits as long as the
    // transaction's lock time-out (a short step); a try that meets the lock is made again
    // until aLimit has passed in all, unless aStopRequested says to give up first. So a
    // stop ends a lock wait within one step, not after the whole limit. Without it, a
    // statement waits once, as its transaction says.
    void WaitForLocks(std::function<bool()> aStopRequested, std::chrono::milliseconds aLimit);
    // The statement of this text, prepared. Looked up by the text as given: the callers'
    // constants are not copied for every mail.
    TIBSQL& Statement(std::string_view aSQL);
    // Runs the statement with these values; its first row is read (Fields). A statement
    // that fails is undone whole by the engine, so a try that met a lock is simply made
    // again (see WaitForLocks).
    TIBSQL& Run(std::string_view aSQL, const SqlArgs& aArgs);
    // The same with the values set by aSetParams (named parameters), before every try.
    TIBSQL& Run(std::string_view aSQL, const std::function<void(TIBSQL& aStatement)>& aSetParams);
    // The first column of the first row, null when there is none.
    DbVariant SelectValue(std::string_view aSQL, const SqlArgs& aArgs);

  private:
    TCustomVexaTransaction& FTransaction;
    std::function<bool()> FStopRequested;
    std::chrono::milliseconds FLockLimit{0};
    std::map<std::string, std::unique_ptr<TIBSQL>, std::less<>> FStatements;
};

}  // namespace vexa
