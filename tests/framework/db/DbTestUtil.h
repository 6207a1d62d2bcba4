#pragma once
#include <memory>
#include <string>

#include "framework/db/DatabaseHelper.h"
#include "framework/db/IBDatabase.h"
#include "framework/db/TransactionHelper.h"
#include "tests/support/FirebirdDatabase.h"

namespace vexa::test {

// A database component for a test database, opened through the embedded engine.
inline std::unique_ptr<TIBDatabase> makeDatabase(const std::string& name, bool connect = true) {
    auto db = std::make_unique<TIBDatabase>();
    db->SetDatabaseName(name);
    db->Params() = {"user_name=SYSDBA"};
    db->SetLoginPrompt(false);
    db->SetServerType(kVEXAServerTypeName);
    if (connect) db->SetConnected(true);
    return db;
}

// One value read in a transaction of its own (committed data only).
inline DbVariant readValue(TIBDatabase& db, const std::string& sql, const SqlArgs& args = {}) {
    auto t = TDatabaseHelper::NewTransaction(db, true);
    DbVariant v = t->SelectValue(sql, args);
    t->Commit();
    return v;
}

}  // namespace vexa::test
