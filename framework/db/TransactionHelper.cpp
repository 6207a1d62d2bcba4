#include "framework/db/TransactionHelper.h"

#include <cctype>

#include "framework/db/DatabaseHelper.h"

namespace vexa {

namespace {

bool startsWithInsert(const std::string& sql) {
    std::size_t i = 0;
    while (i < sql.size() && static_cast<unsigned char>(sql[i]) <= ' ') ++i;
    static const char kWord[] = "INSERT";
    for (std::size_t k = 0; k < 6; ++k, ++i)
        if (i >= sql.size() || std::toupper(static_cast<unsigned char>(sql[i])) != kWord[k]) return false;
    return true;
}

// Ends T (commit after success, rollback after an error) and disconnects the database,
// when the operation connected it itself; errors of this clean-up after another error
// are dropped so that the first one reaches the caller.
class ConnectionRestore {
public:
    ConnectionRestore(TIBTransaction& t, TIBDatabase& db) : t_(t), db_(db), wasConnected_(db.Connected()) {}
    ~ConnectionRestore() noexcept(false) {
        if (wasConnected_ || !db_.Connected()) return;
        const bool failing = std::uncaught_exceptions() > uncaught_;
        if (failing) {
            try {
                if (t_.Active()) t_.Rollback();
            } catch (...) {
            }
            try {
                db_.SetConnected(false);
            } catch (...) {
            }
            return;
        }
        try {
            if (t_.Active()) t_.Commit();
        } catch (...) {
            try {
                if (t_.Active()) t_.Rollback();
                db_.SetConnected(false);
            } catch (...) {
            }
            throw;
        }
        db_.SetConnected(false);
    }

private:
    TIBTransaction& t_;
    TIBDatabase& db_;
    bool wasConnected_;
    int uncaught_ = std::uncaught_exceptions();
};

}  // namespace

TIBDatabase& TCustomVexaTransaction::Db() const {
    if (!DefaultDatabase()) throw EIBClientError(1, "Database not assigned");
    return *DefaultDatabase();
}

int TCustomVexaTransaction::ExecSQL(const std::string& aSQL) { return ExecSQL(aSQL, {}); }

int TCustomVexaTransaction::ExecSQL(const std::string& aSQL, const SqlArgs& aArgs) {
    auto sql = NewSQL(aSQL);
    sql->Params().Assign(aArgs);
    sql->ExecQuery();
    return sql->RowsAffected();
}

std::unique_ptr<TCustomVexaTransaction> TCustomVexaTransaction::NewTransaction(bool aStart) {
    auto t = std::make_unique<TCustomVexaTransaction>(DefaultDatabase());
    t->SetAutoStart(AutoStart());
    if (aStart) t->StartTransaction();
    return t;
}

std::unique_ptr<TIBDataSet> TCustomVexaTransaction::NewDataSet(const std::string& aSQL) {
    auto ds = std::make_unique<TIBDataSet>(DefaultDatabase(), this);
    ds->SetBufferChunks(kBufferChunks);
    if (!aSQL.empty()) ds->SetSelectSQL(aSQL);
    return ds;
}

std::unique_ptr<TIBDataSet> TCustomVexaTransaction::OpenDataSet(const std::string& aSQL) { return OpenDataSet(aSQL, {}); }

std::unique_ptr<TIBDataSet> TCustomVexaTransaction::OpenDataSet(const std::string& aSQL, const SqlArgs& aArgs) {
    auto ds = NewDataSet();
    ds->SetSelectSQL(aSQL);
    ds->Params().Assign(aArgs);
    ds->Open();
    return ds;
}

std::unique_ptr<TIBQuery> TCustomVexaTransaction::NewQuery(const std::string& aSQL) {
    auto q = std::make_unique<TIBQuery>(DefaultDatabase(), this);
    q->SetBufferChunks(kBufferChunks);
    if (!aSQL.empty()) q->SetSQL(aSQL);
    return q;
}

std::unique_ptr<TIBStoredProc> TCustomVexaTransaction::NewStoredProc() {
    return std::make_unique<TIBStoredProc>(DefaultDatabase(), this);
}

std::unique_ptr<TIBSQL> TCustomVexaTransaction::NewSQL(const std::string& aSQL) {
    auto s = std::make_unique<TIBSQL>(DefaultDatabase(), this);
    if (!aSQL.empty()) s->SetSQL(aSQL);
    return s;
}

bool TCustomVexaTransaction::Connect(int aRetries, std::int64_t aPauseMs, bool aNoRaise) {
    return TDatabaseHelper::Connect(Db(), aRetries, aPauseMs, aNoRaise);
}

void TCustomVexaTransaction::UseQuery(const std::string& aSQL, const Tvx_UseQueryProc& aBeforeOpen,
                                      const Tvx_UseQueryProc& aAfterOpen) {
    UseQuery(aSQL, SqlArgs{}, aBeforeOpen, aAfterOpen);
}

void TCustomVexaTransaction::UseQuery(const std::string& aSQL, const SqlArgs& aArgs) {
    UseQuery(aSQL, aArgs, Tvx_UseQueryProc{}, Tvx_UseQueryProc{});
}

void TCustomVexaTransaction::UseQuery(const std::string& aSQL, const SqlArgs& aArgs,
                                      const Tvx_UseQueryProc& aAfterOpen) {
    UseQuery(aSQL, aArgs, Tvx_UseQueryProc{}, aAfterOpen);
}

void TCustomVexaTransaction::UseQuery(const std::string& aSQL, const Tvx_UseQueryProc& aAfterOpen) {
    UseQuery(aSQL, SqlArgs{}, Tvx_UseQueryProc{}, aAfterOpen);
}

void TCustomVexaTransaction::UseQuery(const std::string& aSQL, const SqlArgs& aArgs,
                                      const Tvx_UseQueryProc& aBeforeOpen, const Tvx_UseQueryProc& aAfterOpen) {
    TIBDatabase& db = Db();
    ConnectionRestore restore(*this, db);
    if (!Connect(kConnectRetries, kConnectPauseMs, false)) throw Exception("Keine Verbindung.");
    auto query = NewQuery();
    query->SetSQL(aSQL);
    query->Params().Assign(aArgs);
    if (!Active()) StartTransaction();
    if (aBeforeOpen) aBeforeOpen(*query);
    query->Open();
    if (aAfterOpen) aAfterOpen(*query);
}

template <typename Object, typename Proc>
void TCustomVexaTransaction::UseObject(std::unique_ptr<Object> object, const Proc& aProc) {
    if (!aProc) return;
    if (!Active()) StartTransaction();
    aProc(*object);
}

void TCustomVexaTransaction::UseQuery(const Tvx_UseQueryProc& aProc) { UseObject(NewQuery(), aProc); }

void TCustomVexaTransaction::UseSQL(const Tvx_UseSQLProc& aProc) { UseObject(NewSQL(), aProc); }

void TCustomVexaTransaction::UseTransaction(const Tvx_TransactionProc& aProc, const Tvx_BeforeStartProc& aBeforeStart,
                                            const Tvx_TransactionProc& aAfter) {
    auto n = NewTransaction(false);
    auto rollbackQuietly = [&n] {
        try {
            if (n->Active()) n->Rollback();
        } catch (...) {
        }
    };
    try {
        bool start = true;
        if (aBeforeStart) aBeforeStart(*n, start);
        if (start && !n->Active()) n->StartTransaction();
        if (aProc) aProc(*n);
    } catch (...) {
        // The first error reaches the caller; the after procedure's own is dropped.
        try {
            if (aAfter) aAfter(*n);
        } catch (...) {
        }
        rollbackQuietly();
        throw;
    }
    try {
        if (aAfter) aAfter(*n);
    } catch (...) {
        rollbackQuietly();
        throw;
    }
    if (n->Active()) n->Commit();
}

DbVariant TCustomVexaTransaction::SelectValue(const std::string& aSQL, const SqlArgs& aArgs,
                                              const FormatSettings& /*aFormatSettings*/, bool aCheckSingle) {
    return SelectValue(aSQL, aArgs, aCheckSingle);
}

DbVariant TCustomVexaTransaction::SelectValue(const std::string& aSQL, const SqlArgs& aArgs, bool aCheckSingle) {
    const bool started = !Active();
    if (started) StartTransaction();
    DbVariant result;
    try {
        if (startsWithInsert(aSQL)) {
            auto sql = NewSQL(aSQL);
            sql->Params().Assign(aArgs);
            sql->ExecQuery();
            result = sql->Fields(0).AsVariant();
        } else {
            auto ds = OpenDataSet(aSQL, aArgs);
            if (aCheckSingle) {
                ds->FetchAll();
                if (ds->FieldCount() != 1)
                    throw Exception(Format("Es wurde ein Feld wurde erwartet, aber n %.0n Felder wurden gefunden.",
                                           {static_cast<double>(ds->FieldCount())}));
                if (ds->RecordCount() == 0) throw Exception("Es wurde kein Satz gefunden.");
                if (ds->RecordCount() > 1)
                    throw Exception(Format("Es wurden %.0n Sätze gefunden.", {static_cast<double>(ds->RecordCount())}));
                ds->First();
            }
            if (ds->FieldCount() > 0) result = ds->Fields(0).AsVariant();
        }
    } catch (...) {
        if (started) {
            try {
                if (Active()) Rollback();
            } catch (...) {
            }
        }
        throw;
    }
    if (started) Commit();
    return result;
}

bool TCustomVexaTransaction::DBHasProcedure(const std::string& aName) {
    bool answer = false;
    TIBDatabase& db = Db();
    ConnectionRestore restore(*this, db);
    if (Connect(kConnectRetries, kConnectPauseMs, false)) {
        UseQuery("SELECT COUNT(P.RDB$PROCEDURE_NAME) FROM RDB$PROCEDURES P WHERE P.RDB$PROCEDURE_NAME = ?",
                 SqlArgs{aName}, [&](TIBQuery& q) {
                     q.First();
                     answer = q.Fields(0).AsInteger() > 0;
                 });
    }
    return answer;
}

}  // namespace vexa
