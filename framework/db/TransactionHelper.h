#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/core/Format.h"
#include "framework/db/DbVariant.h"
#include "framework/db/IBDataSet.h"
#include "framework/db/IBDatabase.h"
#include "framework/db/IBSQL.h"
#include "framework/db/IBStoredProc.h"
#include "framework/db/IBTransaction.h"

namespace vexa {

class TCustomVexaTransaction;

using Tvx_UseQueryProc = std::function<void(TIBQuery& query)>;
using Tvx_UseSQLProc = std::function<void(TIBSQL& sql)>;
using Tvx_TransactionProc = std::function<void(TCustomVexaTransaction& transaction)>;
using Tvx_BeforeStartProc = std::function<void(TCustomVexaTransaction& transaction, bool& start)>;

// The transaction with the operations every piece of database work goes through.
//
// Values are never pasted into SQL: the overloads that take SqlArgs bind them, in
// order, to the statement's parameters ("?" or ":NAME"). Where a stored hash must
// equal what the Windows system stored from a quoted literal, bind the text as
// CAST(? AS VARCHAR(n) CHARACTER SET ISO8859_1).
//
// Every object a factory makes belongs to the caller (unique_ptr); the "use"
// operations free theirs before they return.
class TCustomVexaTransaction : public TIBTransaction {
public:
    static constexpr int kConnectRetries = 5;
    static constexpr std::int64_t kConnectPauseMs = 2000;
    static constexpr int kBufferChunks = 100;

    using TIBTransaction::TIBTransaction;

    // Runs the statement (T must be active, or allowed to start itself) and returns
    // the rows affected.
    int ExecSQL(const std::string& aSQL);
    int ExecSQL(const std::string& aSQL, const SqlArgs& aArgs);

    // A sub-transaction on T's default database with T's automatic-start setting (T's
    // parameters are not copied); started when aStart.
    std::unique_ptr<TCustomVexaTransaction> NewTransaction(bool aStart);
    std::unique_ptr<TIBDataSet> NewDataSet(const std::string& aSQL = {});
    std::unique_ptr<TIBDataSet> OpenDataSet(const std::string& aSQL);
    std::unique_ptr<TIBDataSet> OpenDataSet(const std::string& aSQL, const SqlArgs& aArgs);
    std::unique_ptr<TIBQuery> NewQuery(const std::string& aSQL = {});
    std::unique_ptr<TIBStoredProc> NewStoredProc();
    std::unique_ptr<TIBSQL> NewSQL(const std::string& aSQL = {});

    // TDatabaseHelper::Connect of T's default database.
    bool Connect(int aRetries, std::int64_t aPauseMs, bool aNoRaise);

    // Connects when needed (5 attempts, 2000 ms apart), starts T when not active,
    // opens the query and hands it to the procedures. A database that cannot be
    // connected raises "Keine Verbindung.". When the database was not connected
    // before, T is ended (committed after success, rolled back after an error) and the
    // database disconnected again; otherwise T stays active for the caller.
    void UseQuery(const std::string& aSQL, const Tvx_UseQueryProc& aBeforeOpen, const Tvx_UseQueryProc& aAfterOpen);
    void UseQuery(const std::string& aSQL, const SqlArgs& aArgs);
    void UseQuery(const std::string& aSQL, const SqlArgs& aArgs, const Tvx_UseQueryProc& aBeforeOpen,
                  const Tvx_UseQueryProc& aAfterOpen);
    void UseQuery(const std::string& aSQL, const SqlArgs& aArgs, const Tvx_UseQueryProc& aAfterOpen);
    void UseQuery(const std::string& aSQL, const Tvx_UseQueryProc& aAfterOpen);
    // The procedure-only form: a query without text, T started when not active.
    void UseQuery(const Tvx_UseQueryProc& aProc);
    void UseSQL(const Tvx_UseSQLProc& aProc);

    // Runs aProc in a sub-transaction. aBeforeStart may set its parameters and veto
    // the start. aAfter runs on every path. The sub-transaction is committed when all
    // went well and rolled back when an error passes on.
    void UseTransaction(const Tvx_TransactionProc& aProc, const Tvx_BeforeStartProc& aBeforeStart = {},
                        const Tvx_TransactionProc& aAfter = {});

    // The first field of the first row (null when no row); an INSERT runs as a
    // statement and gives its RETURNING value. With aCheckSingle the result must have
    // exactly one field and one row. A transaction started here is committed after
    // success and rolled back after an error.
    // (The check flag comes after the values, so that a value list {k} can never be
    // taken for the flag: SelectValue(sql, {}, true).)
    DbVariant SelectValue(const std::string& aSQL, const SqlArgs& aArgs = {}, bool aCheckSingle = false);
    // Bound values need no format settings; the overload stays for callers that pass them.
    DbVariant SelectValue(const std::string& aSQL, const SqlArgs& aArgs, const FormatSettings& aFormatSettings,
                          bool aCheckSingle = false);

    // Whether the database has a stored procedure of that name (compared as given;
    // the database keeps names in upper case). False when it cannot be connected.
    bool DBHasProcedure(const std::string& aName);

private:
    TIBDatabase& Db() const;
    // The procedure-only "use" forms: T started when not active, the object freed after.
    template <typename Object, typename Proc>
    void UseObject(std::unique_ptr<Object> object, const Proc& aProc);
};

}  // namespace vexa
