#pragma once
#include <ibase.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/db/DbVariant.h"
#include "framework/db/IBParams.h"

namespace vexa {

class TIBDatabase;
class TIBTransaction;

// One prepared DSQL statement with its input and output descriptors: the engine
// under the statement, query, dataset and stored-procedure classes. Values cross as
// DbVariant: text as UTF-8, binary BLOBs as bytes, BLOBs read whole on fetch.
class TIBStatement {
public:
    struct Column {
        std::string name;  // the alias (the column name when there is none)
        int sqlType = 0;   // without the nullable bit
        int sqlSubType = 0;
        int sqlScale = 0;
    };

    TIBStatement(TIBDatabase* db, TIBTransaction* tr);
    ~TIBStatement();
    TIBStatement(const TIBStatement&) = delete;
    TIBStatement& operator=(const TIBStatement&) = delete;

    void SetDatabase(TIBDatabase* db);
    void SetTransaction(TIBTransaction* tr);
    TIBDatabase* Database() const { return db_; }
    TIBTransaction* Transaction() const { return tr_; }

    // Setting the text unprepares the statement and makes new (empty) parameters.
    void SetSQL(const std::string& sql);
    const std::string& SQL() const { return sql_; }
    TIBParams& Params() { return params_; }

    void Prepare();
    void Unprepare();
    bool Prepared() const { return handle_ != 0; }
    int StatementType() const { return stmtType_; }
    bool IsSelect() const;
    const std::vector<Column>& Columns() const { return columns_; }

    // Runs the statement with the current parameter values: a select opens its cursor,
    // anything else executes (its RETURNING or procedure outputs become OutputRow).
    void Execute();
    bool CursorOpen() const { return cursorOpen_; }
    // Fetches the next row of the open cursor; false at its end.
    bool Fetch(std::vector<DbVariant>& row);
    void CloseCursor();
    const std::vector<DbVariant>& OutputRow() const { return outputRow_; }
    bool HasOutputRow() const { return hasOutputRow_; }
    // Rows inserted, updated and deleted by the last execution.
    int RowsAffected();

    // The database disconnects: the server has dropped the statement with the attachment.
    void DatabaseClosing(bool destroyed);
    // The transaction goes away: its cursors are closed and the statement forgets it, so a
    // later use raises "Transaction not assigned" instead of touching a freed object.
    void TransactionClosing();

private:
    struct Descriptor;
    void CheckDatabase() const;
    void Describe(Descriptor& d, bool input);
    void BindInputs();
    DbVariant ReadColumn(int i);
    std::string ReadBlob(ISC_QUAD id);
    ISC_QUAD WriteBlob(const std::string& bytes);

    TIBDatabase* db_ = nullptr;
    TIBTransaction* tr_ = nullptr;
    std::string sql_;
    ParsedSQL parsed_;
    TIBParams params_;
    isc_stmt_handle handle_ = 0;
    int stmtType_ = 0;
    bool cursorOpen_ = false;
    std::unique_ptr<Descriptor> in_;
    std::unique_ptr<Descriptor> out_;
    std::vector<Column> columns_;
    std::vector<DbVariant> outputRow_;
    bool hasOutputRow_ = false;
};

}  // namespace vexa
