#include "framework/db/IBStoredProc.h"

#include "framework/db/FieldList.h"
#include "framework/db/IBSQL.h"

namespace vexa {

TIBStoredProc::TIBStoredProc(TIBDatabase* db, TIBTransaction* tr) : stmt_(db, tr) {}
TIBStoredProc::~TIBStoredProc() = default;

void TIBStoredProc::SetStoredProcName(const std::string& name) {
    name_ = name;
    prepared_ = false;
    stmt_.SetSQL({});
    fields_.clear();
    row_.clear();
}

void TIBStoredProc::Prepare() {
    if (prepared_) return;
    // The input parameters, in their order, as the database lists them.
    TIBSQL list(stmt_.Database(), stmt_.Transaction());
    list.SetSQL(
        "SELECT TRIM(P.RDB$PARAMETER_NAME) FROM RDB$PROCEDURE_PARAMETERS P "
        "WHERE P.RDB$PROCEDURE_NAME = ? AND P.RDB$PARAMETER_TYPE = 0 ORDER BY P.RDB$PARAMETER_NUMBER");
    list.Params()[0].SetAsString(name_);
    list.ExecQuery();
    std::string quoted = "\"";
    for (char c : name_) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += "\"";
    std::string sql = "EXECUTE PROCEDURE " + quoted;
    std::string args;
    for (; !list.Eof(); list.Next()) args += (args.empty() ? ":" : ", :") + list.Fields(0).AsString();
    if (!args.empty()) sql += "(" + args + ")";
    list.Close();
    stmt_.SetSQL(sql);
    prepared_ = true;
}

TIBParams& TIBStoredProc::Params() {
    Prepare();
    return stmt_.Params();
}

void TIBStoredProc::ExecProc() {
    Prepare();
    stmt_.Execute();
    detail::MakeFields(fields_, *this, stmt_.Columns());
    row_ = stmt_.OutputRow();
}

TIBField& TIBStoredProc::Fields(int index) { return detail::FieldAt(fields_, index); }
TIBField& TIBStoredProc::FieldByName(const std::string& name) { return detail::FieldByName(fields_, name); }

const DbVariant& TIBStoredProc::FieldValue(int index) const {
    return index < static_cast<int>(row_.size()) ? row_[static_cast<std::size_t>(index)] : detail::NullValue();
}

void TIBStoredProc::SetFieldValue(int index, const DbVariant& value) {
    if (index < static_cast<int>(row_.size())) row_[static_cast<std::size_t>(index)] = value;
}

}  // namespace vexa
