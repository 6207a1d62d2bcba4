#include "mailservice/workers/PreparedStatements.h"

#include "framework/db/TransactionHelper.h"

namespace vexa {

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
    TIBSQL& sql = Statement(aSQL);
    sql.Params().Assign(aArgs);
    sql.ExecQuery();
    return sql;
}

DbVariant TPreparedStatements::SelectValue(std::string_view aSQL, const SqlArgs& aArgs) {
    TIBSQL& sql = Run(aSQL, aArgs);
    DbVariant value = sql.Eof() ? DbVariant() : sql.Fields(0).AsVariant();
    sql.Close();
    return value;
}

}  // namespace vexa
