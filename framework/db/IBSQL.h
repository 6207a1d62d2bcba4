#pragma once
#include <memory>
#include <string>
#include <vector>

#include "framework/db/IBField.h"
#include "framework/db/IBStatement.h"

namespace vexa {

// The platform's statement object (TIBSQL): SQL text with ":NAME" parameters,
// ExecQuery, RowsAffected, and the result columns of the current row (a select's
// first row after ExecQuery, or the values of a RETURNING clause).
class TIBSQL : private TIBField::Source {
public:
    TIBSQL(TIBDatabase* db = nullptr, TIBTransaction* tr = nullptr);
    ~TIBSQL() override;

    void SetDatabase(TIBDatabase* db) { stmt_.SetDatabase(db); }
    void SetTransaction(TIBTransaction* tr) { stmt_.SetTransaction(tr); }
    TIBDatabase* Database() const { return stmt_.Database(); }
    TIBTransaction* Transaction() const { return stmt_.Transaction(); }

    void SetSQL(const std::string& sql);
    const std::string& SQL() const { return stmt_.SQL(); }
    TIBParams& Params() { return stmt_.Params(); }
    TIBParam& ParamByName(const std::string& name) { return stmt_.Params().ByName(name); }

    void Prepare();
    // Executes; a select's first row is then current (Eof when it has none).
    void ExecQuery();
    bool Eof() const { return eof_; }
    void Next();
    void Close();
    int RowsAffected() { return stmt_.RowsAffected(); }

    int FieldCount() const { return static_cast<int>(fields_.size()); }
    // Raises the client error "Invalid column index" when out of range.
    TIBField& Fields(int index);
    TIBField& FieldByName(const std::string& name);
    TIBField* FindField(const std::string& name);

private:
    const DbVariant& FieldValue(int index) const override;
    void SetFieldValue(int index, const DbVariant& value) override;
    void MakeFields();

    TIBStatement stmt_;
    std::vector<std::unique_ptr<TIBField>> fields_;
    std::vector<DbVariant> row_;
    bool eof_ = true;
};

}  // namespace vexa
