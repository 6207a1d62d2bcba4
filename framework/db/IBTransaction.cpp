#include "framework/db/IBTransaction.h"
#include "framework/db/IBStatement.h"

#include <algorithm>

#include <cctype>
#include <map>

#include "framework/db/IBDatabase.h"
#include "framework/firebird/IBErrors.h"

namespace vexa {

TIBTransaction::TIBTransaction(TIBDatabase* defaultDatabase) { SetDefaultDatabase(defaultDatabase); }

TIBTransaction::~TIBTransaction() {
    if (database_) {
        try {
            if (Active()) EndTransaction(defaultAction_);
        } catch (...) {
            try {
                if (Active()) EndTransaction(TTransactionAction::taRollback);
            } catch (...) {
            }
        }
        database_->RemoveTransaction(this);
    }
    for (auto* s : std::vector<TIBStatement*>(statements_)) s->TransactionClosing();
}

void TIBTransaction::AddStatement(TIBStatement* s) {
    if (std::find(statements_.begin(), statements_.end(), s) == statements_.end()) statements_.push_back(s);
}

void TIBTransaction::RemoveStatement(TIBStatement* s) {
    statements_.erase(std::remove(statements_.begin(), statements_.end(), s), statements_.end());
}

void TIBTransaction::SetDefaultDatabase(TIBDatabase* db) {
    if (db == database_) return;
    if (Active()) throw EIBClientError(1, "Cannot change the database of an active transaction");
    if (database_) database_->RemoveTransaction(this);
    database_ = db;
    if (database_) database_->AddTransaction(this);
}

TIBDatabase& TIBTransaction::Db() const {
    if (!database_) throw EIBClientError(1, "Database not assigned");
    return *database_;
}

void TIBTransaction::DatabaseClosing(bool destroyed) {
    if (Active()) {
        // The end of the connection ends the transaction with its default action; a
        // transaction that cannot be committed is rolled back rather than left open.
        try {
            EndTransaction(defaultAction_);
        } catch (...) {
            try {
                EndTransaction(TTransactionAction::taRollback);
            } catch (...) {
                handle_ = 0;
            }
        }
    }
    handle_ = 0;
    if (destroyed) database_ = nullptr;
}

std::string TIBTransaction::BuildTPB() const {
    static const std::map<std::string, char> kItems = {
        {"consistency", isc_tpb_consistency},   {"concurrency", isc_tpb_concurrency},
        {"shared", isc_tpb_shared},             {"protected", isc_tpb_protected},
        {"exclusive", isc_tpb_exclusive},       {"wait", isc_tpb_wait},
        {"nowait", isc_tpb_nowait},             {"read", isc_tpb_read},
        {"write", isc_tpb_write},               {"ignore_limbo", isc_tpb_ignore_limbo},
        {"read_committed", isc_tpb_read_committed}, {"autocommit", isc_tpb_autocommit},
        {"rec_version", isc_tpb_rec_version},   {"no_rec_version", isc_tpb_no_rec_version},
        {"restart_requests", isc_tpb_restart_requests}, {"no_auto_undo", isc_tpb_no_auto_undo},
    };
    if (params_.empty()) return {};
    std::string tpb(1, static_cast<char>(isc_tpb_version3));
    for (const auto& raw : params_) {
        std::string line;
        for (char c : raw)
            if (!std::isspace(static_cast<unsigned char>(c))) line += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (line.empty()) continue;
        if (line.rfind("isc_tpb_", 0) == 0) line.erase(0, 8);
        const auto eq = line.find('=');
        const std::string name = line.substr(0, eq);
        if (name == "lock_timeout" && eq != std::string::npos) {
            const std::string digits = line.substr(eq + 1);
            if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
                throw EIBClientError(1, "TPB Constant (" + raw + ") is unknown");
            const unsigned long v = std::stoul(digits);
            tpb += static_cast<char>(isc_tpb_lock_timeout);
            tpb += static_cast<char>(4);
            for (int i = 0; i < 4; ++i) tpb += static_cast<char>((v >> (8 * i)) & 0xFF);
            continue;
        }
        const auto it = kItems.find(name);
        if (it == kItems.end()) throw EIBClientError(1, "TPB Constant (" + raw + ") is unknown");
        tpb += it->second;
    }
    return tpb;
}

void TIBTransaction::StartTransaction() {
    if (Active()) throw EIBClientError(1, "Transaction is active");
    TIBDatabase& db = Db();
    db.CheckActive();
    const std::string tpb = BuildTPB();
    ISC_STATUS_ARRAY status{};
    isc_tr_handle h = 0;
    if (db.Library().isc_start_transaction(status, &h, static_cast<short>(1), db.Handle(),
                                           static_cast<unsigned short>(tpb.size()), tpb.empty() ? nullptr : tpb.data()))
        db.RaiseError(status);
    handle_ = h;
}

void TIBTransaction::EnsureActive() {
    if (Active()) return;
    if (!autoStart_) throw EIBClientError(1, "Transaction is not active");
    StartTransaction();
}

void TIBTransaction::EndTransaction(TTransactionAction action) {
    if (!Active()) throw EIBClientError(1, "Transaction is not active");
    TIBDatabase& db = Db();
    ISC_STATUS_ARRAY status{};
    ISC_STATUS rc = 0;
    TVEXAServerLibrary& lib = db.Library();
    switch (action) {
        case TTransactionAction::taCommit: rc = lib.isc_commit_transaction(status, &handle_); break;
        case TTransactionAction::taRollback: rc = lib.isc_rollback_transaction(status, &handle_); break;
        case TTransactionAction::taCommitRetaining: rc = lib.isc_commit_retaining(status, &handle_); break;
        case TTransactionAction::taRollbackRetaining: rc = lib.isc_rollback_retaining(status, &handle_); break;
    }
    if (rc) db.RaiseError(status);
}

void TIBTransaction::Commit() { EndTransaction(TTransactionAction::taCommit); }
void TIBTransaction::Rollback() { EndTransaction(TTransactionAction::taRollback); }
void TIBTransaction::CommitRetaining() { EndTransaction(TTransactionAction::taCommitRetaining); }
void TIBTransaction::RollbackRetaining() { EndTransaction(TTransactionAction::taRollbackRetaining); }

}  // namespace vexa
