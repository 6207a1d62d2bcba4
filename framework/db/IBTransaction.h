#pragma once
#include <ibase.h>

#include <string>
#include <vector>

namespace vexa {

class TIBDatabase;
class TIBStatement;

enum class TTransactionAction { taRollback, taCommit, taRollbackRetaining, taCommitRetaining };

// A transaction on its default database (StartTransaction, then Commit or Rollback).
// Params are the platform's transaction parameter names ("concurrency", "nowait",
// "read_committed", "rec_version", "read", "write", "wait", "consistency",
// "lock_timeout=N", ...; an "isc_tpb_" prefix is accepted). Empty params give the
// server's default (concurrency, wait, write).
//
// A transaction that is destroyed while active ends with its DefaultAction (commit,
// the platform's default); errors of that late end are dropped, so callers that care
// end their transactions themselves.
class TIBTransaction {
public:
    explicit TIBTransaction(TIBDatabase* defaultDatabase = nullptr);
    virtual ~TIBTransaction();
    TIBTransaction(const TIBTransaction&) = delete;
    TIBTransaction& operator=(const TIBTransaction&) = delete;

    TIBDatabase* DefaultDatabase() const { return database_; }
    void SetDefaultDatabase(TIBDatabase* db);
    std::vector<std::string>& Params() { return params_; }
    const std::vector<std::string>& Params() const { return params_; }
    // Whether statements may start the transaction themselves when it is not active.
    bool AutoStart() const { return autoStart_; }
    void SetAutoStart(bool value) { autoStart_ = value; }
    TTransactionAction DefaultAction() const { return defaultAction_; }
    void SetDefaultAction(TTransactionAction a) { defaultAction_ = a; }

    bool Active() const { return handle_ != 0; }
    bool InTransaction() const { return Active(); }
    void StartTransaction();
    void Commit();
    void Rollback();
    void CommitRetaining();
    void RollbackRetaining();
    void EndTransaction(TTransactionAction action);

    // Starts the transaction when it is not active and AutoStart allows it; raises the
    // client error "Transaction is not active" otherwise.
    void EnsureActive();

    isc_tr_handle* Handle() { return &handle_; }

    // Called by the database before it disconnects or goes away.
    void DatabaseClosing(bool destroyed);

    // Statements that use this transaction; they are told when it goes away.
    void AddStatement(TIBStatement* s);
    void RemoveStatement(TIBStatement* s);

private:
    TIBDatabase& Db() const;
    std::string BuildTPB() const;

    TIBDatabase* database_ = nullptr;
    std::vector<std::string> params_;
    bool autoStart_ = true;
    TTransactionAction defaultAction_ = TTransactionAction::taCommit;
    isc_tr_handle handle_ = 0;
    std::vector<TIBStatement*> statements_;
};

}  // namespace vexa
