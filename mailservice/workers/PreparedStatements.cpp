#include "mailservice/workers/PreparedStatements.h"

#include <ibase.h>

#include <thread>

#include "framework/db/TransactionHelper.h"
#include "framework/firebird/IBErrors.h"

namespace vexa {

namespace {

// The errors of a statement that met a row another transaction holds: the lock time-out
// of a waiting transaction, and the conflicts the engine reports when the holder ended.
bool metALock(const EIBInterBaseError& aError) {
    switch (aError.IBErrorCode()) {
        case isc_lock_timeout:
        case isc_lock_conflict:
        case isc_deadlock:
        case isc_update_conflict: return true;
        default: return false;
    }
}

}  // namespace

void TPreparedStatements::WaitForLocks(std::function<bool()> aStopRequested, std::chrono::milliseconds aLimit) {
    FStopRequested = std::move(aStopRequested);
    FLockLimit = aLimit;
}

TIBSQL& TPreparedStatements::Statement(std::string_view aSQL) {
    auto it = FStatements.find(aSQL);
    if (it == FStatements.end()) {
        auto sql = FTransaction.NewSQL(std::string(aSQL));
        sql->Prepare();
        it = FStatements.emplace(aSQL, std::move(sql)).first;
    }
    return *it->second;
}

TIBSQL& TPreparedStatements::Run(std::string_view aSQL, const SqlArgs& aArgs) {
    return Run(aSQL, [&aArgs](TIBSQL& aStatement) { aStatement.Params().Assign(aArgs); });
}

TIBSQL& TPreparedStatements::Run(std::string_view aSQL, const std::function<void(TIBSQL& aStatement)>& aSetParams) {
    TIBSQL& sql = Statement(aSQL);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto tried = std::chrono::steady_clock::now();
        aSetParams(sql);
        try {
            sql.ExecQuery();
            return sql;
        } catch (const EIBInterBaseError& e) {
            if (!FStopRequested || !metALock(e) || FStopRequested() ||
                std::chrono::steady_clock::now() - start >= FLockLimit)
                throw;
        }
        // A conflict the engine reports at once (no wait) is tried again after a pause,
        // never in a tight loop.
        const auto pause = std::chrono::milliseconds(100) - (std::chrono::steady_clock::now() - tried);
        if (pause > std::chrono::milliseconds(0)) std::this_thread::sleep_for(pause);
    }
}

DbVariant TPreparedStatements::SelectValue(std::string_view aSQL, const SqlArgs& aArgs) {
    TIBSQL& sql = Run(aSQL, aArgs);
    DbVariant value = sql.Eof() ? DbVariant() : sql.Fields(0).AsVariant();
    sql.Close();
    return value;
}

}  // namespace vexa
