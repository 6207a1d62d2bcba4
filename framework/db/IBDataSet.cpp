#include "framework/db/IBDataSet.h"

#include "framework/db/FieldList.h"

namespace vexa {

TIBCustomDataSet::TIBCustomDataSet(TIBDatabase* db, TIBTransaction* tr) : stmt_(db, tr) {}
TIBCustomDataSet::~TIBCustomDataSet() = default;

void TIBCustomDataSet::SetStatementText(const std::string& sql) {
    Close();
    stmt_.SetSQL(sql);
}

void TIBCustomDataSet::Open() {
    if (active_) return;
    stmt_.Execute();
    detail::MakeFields(fields_, *this, stmt_.Columns());
    rows_.clear();
    cur_ = 0;
    active_ = true;
    if (stmt_.IsSelect()) {
        cursorDone_ = false;
        eof_ = !FetchOne();
    } else {
        cursorDone_ = true;
        if (stmt_.HasOutputRow()) rows_.push_back(stmt_.OutputRow());
        eof_ = rows_.empty();
    }
}

void TIBCustomDataSet::Close() {
    stmt_.CloseCursor();
    rows_.clear();
    rows_.shrink_to_fit();
    cur_ = 0;
    active_ = false;
    eof_ = true;
    cursorDone_ = true;
}

bool TIBCustomDataSet::FetchOne() {
    if (cursorDone_) return false;
    std::vector<DbVariant> row;
    if (!stmt_.Fetch(row)) {
        cursorDone_ = true;
        return false;
    }
    if (rows_.size() == rows_.capacity()) rows_.reserve(rows_.size() + static_cast<std::size_t>(bufferChunks_));
    rows_.push_back(std::move(row));
    return true;
}

void TIBCustomDataSet::First() {
    cur_ = 0;
    eof_ = rows_.empty();
}

void TIBCustomDataSet::Next() {
    if (!active_) throw EIBClientError(1, "Dataset not open");
    if (cur_ + 1 < rows_.size() || FetchOne()) {
        ++cur_;
        eof_ = false;
    } else {
        eof_ = true;
    }
}

void TIBCustomDataSet::FetchAll() {
    if (!active_) throw EIBClientError(1, "Dataset not open");
    while (FetchOne()) {
    }
}

TIBField& TIBCustomDataSet::Fields(int index) { return detail::FieldAt(fields_, index); }
TIBField& TIBCustomDataSet::FieldByName(const std::string& name) { return detail::FieldByName(fields_, name); }
TIBField* TIBCustomDataSet::FindField(const std::string& name) { return detail::FindField(fields_, name); }

const DbVariant& TIBCustomDataSet::FieldValue(int index) const {
    if (cur_ >= rows_.size()) return detail::NullValue();
    const auto& row = rows_[cur_];
    return index < static_cast<int>(row.size()) ? row[static_cast<std::size_t>(index)] : detail::NullValue();
}

void TIBCustomDataSet::SetFieldValue(int index, const DbVariant& value) {
    if (cur_ < rows_.size() && index < static_cast<int>(rows_[cur_].size()))
        rows_[cur_][static_cast<std::size_t>(index)] = value;
}

}  // namespace vexa
