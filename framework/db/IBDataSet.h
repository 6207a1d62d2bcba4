#pragma once
#include <memory>
#include <string>
#include <vector>

#include "framework/db/DataSet.h"
#include "framework/db/IBField.h"
#include "framework/db/IBStatement.h"

namespace vexa {

// A buffered, navigable result of a query. Rows are fetched as the
// caller moves on (FetchAll fetches the rest); the buffer grows BufferChunks rows at a
// time. Opening a statement that returns no rows executes it; a statement with
// RETURNING or procedure outputs gives one row.
class TIBCustomDataSet : public TDataSet, private TIBField::Source {
public:
    TIBCustomDataSet(TIBDatabase* db = nullptr, TIBTransaction* tr = nullptr);
    ~TIBCustomDataSet() override;

    void SetDatabase(TIBDatabase* db) { stmt_.SetDatabase(db); }
    void SetTransaction(TIBTransaction* tr) { stmt_.SetTransaction(tr); }
    TIBDatabase* Database() const { return stmt_.Database(); }
    TIBTransaction* Transaction() const { return stmt_.Transaction(); }
    int BufferChunks() const { return bufferChunks_; }
    void SetBufferChunks(int n) { bufferChunks_ = n > 0 ? n : 1; }

    TIBParams& Params() { return stmt_.Params(); }
    TIBParam& ParamByName(const std::string& name) { return stmt_.Params().ByName(name); }

    void Prepare() { stmt_.Prepare(); }
    void Open() override;
    void Close() override;
    bool Active() const override { return active_; }

    void First();
    void Next();
    bool Eof() const { return eof_; }
    bool Bof() const { return cur_ == 0; }
    bool IsEmpty() const { return rows_.empty(); }
    // The rows fetched so far (all of them after FetchAll).
    int RecordCount() const { return static_cast<int>(rows_.size()); }
    int RecNo() const { return rows_.empty() ? 0 : static_cast<int>(cur_) + 1; }
    void FetchAll();
    int RowsAffected() { return stmt_.RowsAffected(); }

    int FieldCount() const { return static_cast<int>(fields_.size()); }
    TIBField& Fields(int index);
    // Raises "Feld '%s' nicht gefunden" (the run time's German text) when missing.
    TIBField& FieldByName(const std::string& name);
    TIBField* FindField(const std::string& name);

protected:
    void SetStatementText(const std::string& sql);
    const std::string& StatementText() const { return stmt_.SQL(); }

private:
    const DbVariant& FieldValue(int index) const override;
    void SetFieldValue(int index, const DbVariant& value) override;
    bool FetchOne();

    TIBStatement stmt_;
    int bufferChunks_ = 100;
    bool active_ = false;
    bool eof_ = true;
    bool cursorDone_ = true;
    std::size_t cur_ = 0;
    std::vector<std::vector<DbVariant>> rows_;
    std::vector<std::unique_ptr<TIBField>> fields_;
};

// The query (TIBQuery): its text is SQL.
class TIBQuery : public TIBCustomDataSet {
public:
    using TIBCustomDataSet::TIBCustomDataSet;
    void SetSQL(const std::string& sql) { SetStatementText(sql); }
    const std::string& SQL() const { return StatementText(); }
};

// The dataset (TIBDataSet): its text is SelectSQL.
class TIBDataSet : public TIBCustomDataSet {
public:
    using TIBCustomDataSet::TIBCustomDataSet;
    void SetSelectSQL(const std::string& sql) { SetStatementText(sql); }
    const std::string& SelectSQL() const { return StatementText(); }
};

}  // namespace vexa
