#include "framework/db/IBSQL.h"

#include "framework/db/FieldList.h"

namespace vexa {

TIBSQL::TIBSQL(TIBDatabase* db, TIBTransaction* tr) : stmt_(db, tr) {}
TIBSQL::~TIBSQL() = default;

void TIBSQL::SetSQL(const std::string& sql) {
    Close();
    stmt_.SetSQL(sql);
    fields_.clear();
}

void TIBSQL::Prepare() {
    stmt_.Prepare();
    MakeFields();
}

void TIBSQL::MakeFields() {
    if (static_cast<int>(fields_.size()) != static_cast<int>(stmt_.Columns().size()))
        detail::MakeFields(fields_, *this, stmt_.Columns());
}

void TIBSQL::ExecQuery() {
    Close();
    stmt_.Execute();
    MakeFields();
    if (stmt_.IsSelect()) {
        eof_ = !stmt_.Fetch(row_);
    } else {
        row_ = stmt_.OutputRow();
        eof_ = !stmt_.HasOutputRow();
    }
}

void TIBSQL::Next() {
    if (eof_) return;
    if (!stmt_.CursorOpen() || !stmt_.Fetch(row_)) eof_ = true;
}

void TIBSQL::Close() {
    stmt_.CloseCursor();
    row_.clear();
    eof_ = true;
}

TIBField& TIBSQL::Fields(int index) { return detail::FieldAt(fields_, index); }
TIBField& TIBSQL::FieldByName(const std::string& name) { return detail::FieldByName(fields_, name); }
TIBField* TIBSQL::FindField(const std::string& name) { return detail::FindField(fields_, name); }

const DbVariant& TIBSQL::FieldValue(int index) const {
    if (eof_ && row_.empty()) return detail::NullValue();
    return index < static_cast<int>(row_.size()) ? row_[static_cast<std::size_t>(index)] : detail::NullValue();
}

void TIBSQL::SetFieldValue(int index, const DbVariant& value) {
    if (index < static_cast<int>(row_.size())) row_[static_cast<std::size_t>(index)] = value;
}

}  // namespace vexa
