#pragma once
#include <memory>
#include <string>
#include <vector>

#include "framework/db/IBField.h"
#include "framework/db/IBStatement.h"

namespace vexa {

// The stored-procedure object (TIBStoredProc): the procedure's input parameters by
// name (read from the database when first needed), ExecProc, its outputs as fields.
class TIBStoredProc : private TIBField::Source {
public:
    TIBStoredProc(TIBDatabase* db = nullptr, TIBTransaction* tr = nullptr);
    ~TIBStoredProc() override;

    void SetDatabase(TIBDatabase* db) { stmt_.SetDatabase(db); }
    void SetTransaction(TIBTransaction* tr) { stmt_.SetTransaction(tr); }
    TIBDatabase* Database() const { return stmt_.Database(); }
    TIBTransaction* Transaction() const { return stmt_.Transaction(); }

    void SetStoredProcName(const std::string& name);
    const std::string& StoredProcName() const { return name_; }

    // Reads the procedure's input parameters (starting the transaction if it may).
    void Prepare();
    TIBParams& Params();
    TIBParam& ParamByName(const std::string& name) { return Params().ByName(name); }
    void ExecProc();

    int FieldCount() const { return static_cast<int>(fields_.size()); }
    TIBField& Fields(int index);
    TIBField& FieldByName(const std::string& name);

private:
    const DbVariant& FieldValue(int index) const override;
    void SetFieldValue(int index, const DbVariant& value) override;

    TIBStatement stmt_;
    std::string name_;
    bool prepared_ = false;
    std::vector<std::unique_ptr<TIBField>> fields_;
    std::vector<DbVariant> row_;
};

}  // namespace vexa
