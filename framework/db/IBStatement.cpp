#include "framework/db/IBStatement.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/db/IBDatabase.h"
#include "framework/db/IBTransaction.h"
#include "framework/firebird/IBErrors.h"

namespace vexa {

namespace {

// Firebird counts days from 1858-11-17; the platform's date-time from 1899-12-30.
constexpr int kDateOffset = 15018;
constexpr double kTimeUnitsPerDay = 86400.0 * ISC_TIME_SECONDS_PRECISION;
constexpr int kCharsetOctets = 1;
constexpr int kCharsetUtf8 = 4;
constexpr unsigned short kSegmentSize = 32000;

// A value of the client's buffer (its alignment is not guaranteed).
template <typename T>
T load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::int64_t pow10(int n) {
    std::int64_t v = 1;
    while (n-- > 0) v *= 10;
    return v;
}

}  // namespace

// An XSQLDA with the buffers its variables point into (8-byte aligned storage).
struct TIBStatement::Descriptor {
    std::vector<std::int64_t> raw;
    std::vector<std::vector<std::int64_t>> data;
    std::vector<short> ind;
    std::vector<XSQLVAR> described;  // the variables as the server described them

    XSQLDA* da() { return reinterpret_cast<XSQLDA*>(raw.data()); }
    void Resize(int n) {
        raw.assign(XSQLDA_LENGTH(n) / sizeof(std::int64_t) + 2, 0);
        da()->version = SQLDA_VERSION1;
        da()->sqln = static_cast<ISC_SHORT>(n);
        data.assign(static_cast<std::size_t>(n), {});
        ind.assign(static_cast<std::size_t>(n), 0);
    }
    int Count() { return da()->sqld; }
    char* Buffer(int i, std::size_t bytes) {
        auto& b = data[static_cast<std::size_t>(i)];
        b.assign(bytes / sizeof(std::int64_t) + 2, 0);
        return reinterpret_cast<char*>(b.data());
    }
};

TIBStatement::TIBStatement(TIBDatabase* db, TIBTransaction* tr) {
    SetDatabase(db);
    SetTransaction(tr);
}

TIBStatement::~TIBStatement() {
    try {
        Unprepare();
    } catch (...) {
    }
    if (db_) db_->RemoveStatement(this);
    if (tr_) tr_->RemoveStatement(this);
}

void TIBStatement::SetTransaction(TIBTransaction* tr) {
    if (tr == tr_) return;
    if (tr_) tr_->RemoveStatement(this);
    tr_ = tr;
    if (tr_) tr_->AddStatement(this);
}

void TIBStatement::TransactionClosing() {
    cursorOpen_ = false;  // the transaction's end has closed the cursor on the server
    tr_ = nullptr;
}

void TIBStatement::SetDatabase(TIBDatabase* db) {
    if (db == db_) return;
    Unprepare();
    if (db_) db_->RemoveStatement(this);
    db_ = db;
    if (db_) db_->AddStatement(this);
}

void TIBStatement::SetSQL(const std::string& sql) {
    Unprepare();
    sql_ = sql;
    parsed_ = ParseSQLParams(sql);
    params_.Reset(parsed_.names);
}

void TIBStatement::CheckDatabase() const {
    if (!db_) throw EIBClientError(1, "Database not assigned");
    db_->CheckActive();
    if (!tr_) throw EIBClientError(1, "Transaction not assigned");
}

bool TIBStatement::IsSelect() const {
    return stmtType_ == isc_info_sql_stmt_select || stmtType_ == isc_info_sql_stmt_select_for_upd;
}

void TIBStatement::Describe(Descriptor& d, bool input) {
    TVEXAServerLibrary& lib = db_->Library();
    ISC_STATUS_ARRAY status{};
    d.Resize(16);
    for (int round = 0; round < 2; ++round) {
        const ISC_STATUS rc = input ? lib.isc_dsql_describe_bind(status, &handle_, SQLDA_VERSION1, d.da())
                                    : lib.isc_dsql_describe(status, &handle_, SQLDA_VERSION1, d.da());
        if (rc) db_->RaiseError(status);
        if (d.da()->sqld <= d.da()->sqln) break;
        d.Resize(d.da()->sqld);
    }
    d.described.assign(d.da()->sqlvar, d.da()->sqlvar + d.Count());
    if (input) return;
    for (int i = 0; i < d.Count(); ++i) {
        XSQLVAR& v = d.da()->sqlvar[i];
        const int t = v.sqltype & ~1;
        const std::size_t len = static_cast<std::size_t>(v.sqllen) + (t == SQL_VARYING ? 2 : 0);
        v.sqldata = d.Buffer(i, len);
        v.sqlind = &d.ind[static_cast<std::size_t>(i)];
    }
}

void TIBStatement::Prepare() {
    if (Prepared()) return;
    CheckDatabase();
    tr_->EnsureActive();
    TVEXAServerLibrary& lib = db_->Library();
    ISC_STATUS_ARRAY status{};
    if (!handle_ && lib.isc_dsql_alloc_statement2(status, db_->Handle(), &handle_)) db_->RaiseError(status);
    if (lib.isc_dsql_prepare(status, tr_->Handle(), &handle_, 0, parsed_.text.c_str(), SQL_DIALECT_V6, nullptr)) {
        ISC_STATUS_ARRAY drop{};
        lib.isc_dsql_free_statement(drop, &handle_, DSQL_drop);
        handle_ = 0;
        db_->RaiseError(status);
    }
    try {
        const char item = isc_info_sql_stmt_type;
        char info[16] = {};
        if (lib.isc_dsql_sql_info(status, &handle_, 1, &item, sizeof info, info)) db_->RaiseError(status);
        const short len = static_cast<short>(lib.isc_vax_integer(info + 1, 2));
        stmtType_ = static_cast<int>(lib.isc_vax_integer(info + 3, len));
        in_ = std::make_unique<Descriptor>();
        out_ = std::make_unique<Descriptor>();
        Describe(*in_, true);
        Describe(*out_, false);
        if (in_->Count() != static_cast<int>(parsed_.markerParams.size()))
            throw EIBClientError(1, "The statement has " + std::to_string(in_->Count()) + " parameters, its text " +
                                        std::to_string(parsed_.markerParams.size()));
        columns_.clear();
        for (int i = 0; i < out_->Count(); ++i) {
            const XSQLVAR& v = out_->da()->sqlvar[i];
            Column c;
            c.name = v.aliasname_length > 0 ? std::string(v.aliasname, static_cast<std::size_t>(v.aliasname_length))
                                            : std::string(v.sqlname, static_cast<std::size_t>(v.sqlname_length));
            c.sqlType = v.sqltype & ~1;
            c.sqlSubType = v.sqlsubtype;
            c.sqlScale = v.sqlscale;
            columns_.push_back(c);
        }
    } catch (...) {
        ISC_STATUS_ARRAY drop{};
        lib.isc_dsql_free_statement(drop, &handle_, DSQL_drop);
        handle_ = 0;
        throw;
    }
}

void TIBStatement::Unprepare() {
    CloseCursor();
    if (handle_ && db_ && db_->Connected()) {
        ISC_STATUS_ARRAY status{};
        db_->Library().isc_dsql_free_statement(status, &handle_, DSQL_drop);
    }
    handle_ = 0;
    columns_.clear();
    hasOutputRow_ = false;
}

void TIBStatement::DatabaseClosing(bool destroyed) {
    cursorOpen_ = false;
    handle_ = 0;  // dropped by the server together with the attachment
    columns_.clear();
    if (destroyed) db_ = nullptr;
}

void TIBStatement::CloseCursor() {
    if (!cursorOpen_) return;
    cursorOpen_ = false;
    if (handle_ && db_ && db_->Connected()) {
        // A cursor that its transaction's end has closed already reports an error: nothing to do.
        ISC_STATUS_ARRAY status{};
        db_->Library().isc_dsql_free_statement(status, &handle_, DSQL_close);
    }
}

namespace {

// An open BLOB handle: a BLOB still open when the guard goes (an error on the way) is
// cancelled when it was being written and closed when it was being read, so that no
// handle stays behind in the client.
class BlobHandle {
public:
    BlobHandle(TVEXAServerLibrary& lib, bool writing) : lib_(lib), writing_(writing) {}
    ~BlobHandle() {
        if (!handle_) return;
        ISC_STATUS_ARRAY ignored{};
        if (writing_)
            lib_.isc_cancel_blob(ignored, &handle_);
        else
            lib_.isc_close_blob(ignored, &handle_);
    }
    BlobHandle(const BlobHandle&) = delete;
    BlobHandle& operator=(const BlobHandle&) = delete;
    isc_blob_handle* Handle() { return &handle_; }
    // Closes the BLOB; false (the status holds the error) when the client refuses.
    bool Close(ISC_STATUS* status) {
        if (lib_.isc_close_blob(status, &handle_)) return false;
        handle_ = 0;
        return true;
    }

private:
    TVEXAServerLibrary& lib_;
    bool writing_;
    isc_blob_handle handle_ = 0;
};

}  // namespace

ISC_QUAD TIBStatement::WriteBlob(const std::string& bytes) {
    TVEXAServerLibrary& lib = db_->Library();
    ISC_STATUS_ARRAY status{};
    BlobHandle blob(lib, true);
    ISC_QUAD id{};
    if (lib.isc_create_blob2(status, db_->Handle(), tr_->Handle(), blob.Handle(), &id, 0, nullptr)) db_->RaiseError(status);
    for (std::size_t pos = 0; pos < bytes.size(); pos += kSegmentSize) {
        const auto n = static_cast<unsigned short>(std::min<std::size_t>(kSegmentSize, bytes.size() - pos));
        if (lib.isc_put_segment(status, blob.Handle(), n, bytes.data() + pos)) db_->RaiseError(status);
    }
    if (!blob.Close(status)) db_->RaiseError(status);
    return id;
}

std::string TIBStatement::ReadBlob(ISC_QUAD id) {
    CheckDatabase();
    TVEXAServerLibrary& lib = db_->Library();
    ISC_STATUS_ARRAY status{};
    BlobHandle blob(lib, false);
    if (lib.isc_open_blob2(status, db_->Handle(), tr_->Handle(), blob.Handle(), &id, 0, nullptr)) db_->RaiseError(status);
    std::string out;
    std::vector<char> buffer(kSegmentSize);
    for (;;) {
        unsigned short got = 0;
        const ISC_STATUS rc = lib.isc_get_segment(status, blob.Handle(), &got, kSegmentSize, buffer.data());
        if (rc == isc_segstr_eof) break;
        if (rc != 0 && rc != isc_segment) db_->RaiseError(status);
        out.append(buffer.data(), got);
    }
    if (!blob.Close(status)) db_->RaiseError(status);
    return out;
}

void TIBStatement::BindInputs() {
    XSQLDA* da = in_->da();
    for (int i = 0; i < in_->Count(); ++i) {
        XSQLVAR& v = da->sqlvar[i];
        v = in_->described[static_cast<std::size_t>(i)];  // a former binding may have changed it
        const int described = v.sqltype & ~1;
        const DbVariant& value = params_[parsed_.markerParams[static_cast<std::size_t>(i)]].Value();
        short& ind = in_->ind[static_cast<std::size_t>(i)];
        v.sqlind = &ind;
        if (value.IsNull()) {
            ind = -1;
            v.sqltype = static_cast<ISC_SHORT>(described | 1);
            v.sqldata = in_->Buffer(i, static_cast<std::size_t>(v.sqllen) + 2);
            continue;
        }
        ind = 0;
        auto setType = [&](int type, int len) {
            v.sqltype = static_cast<ISC_SHORT>(type | 1);
            v.sqllen = static_cast<ISC_SHORT>(len);
            v.sqlscale = 0;
            v.sqldata = in_->Buffer(i, static_cast<std::size_t>(len));
            return v.sqldata;
        };
        if (described == SQL_BLOB) {
            const ISC_QUAD id = WriteBlob(value.AsString());
            const ISC_SHORT subType = v.sqlsubtype;
            std::memcpy(setType(SQL_BLOB, sizeof(ISC_QUAD)), &id, sizeof id);
            v.sqlsubtype = subType;
            continue;
        }
        switch (value.kind()) {
            case DbVariant::Kind::Integer: {
                const ISC_INT64 n = value.AsInt64();
                std::memcpy(v.sqldata = setType(SQL_INT64, 8), &n, 8);
                break;
            }
            case DbVariant::Kind::Boolean:
                if (described == SQL_BOOLEAN) {
                    v.sqldata = setType(SQL_BOOLEAN, 1);
                    *reinterpret_cast<unsigned char*>(v.sqldata) = value.AsBoolean() ? 1 : 0;
                } else {
                    const ISC_INT64 n = value.AsBoolean() ? 1 : 0;
                    std::memcpy(v.sqldata = setType(SQL_INT64, 8), &n, 8);
                }
                break;
            case DbVariant::Kind::Float: {
                const double d = value.AsFloat();
                std::memcpy(v.sqldata = setType(SQL_DOUBLE, 8), &d, 8);
                break;
            }
            case DbVariant::Kind::DateTime: {
                const double dt = value.AsDateTime().value;
                const double days = std::floor(dt);
                ISC_TIMESTAMP ts;
                ts.timestamp_date = static_cast<ISC_DATE>(static_cast<long long>(days) + kDateOffset);
                ts.timestamp_time = static_cast<ISC_TIME>(std::llround((dt - days) * kTimeUnitsPerDay));
                std::memcpy(v.sqldata = setType(SQL_TIMESTAMP, sizeof ts), &ts, sizeof ts);
                break;
            }
            case DbVariant::Kind::String:
            case DbVariant::Kind::Bytes: {
                const std::string text = value.AsString();
                if (text.size() > 32767) throw EIBClientError(1, "String parameter too long for a non-BLOB parameter");
                v.sqldata = setType(SQL_TEXT, static_cast<int>(text.size()));
                std::memcpy(v.sqldata, text.data(), text.size());
                // The text is UTF-8 (the server converts it to the target's character
                // set); bytes go as OCTETS, unconverted.
                v.sqlsubtype = static_cast<ISC_SHORT>(value.kind() == DbVariant::Kind::Bytes ? kCharsetOctets : kCharsetUtf8);
                break;
            }
            case DbVariant::Kind::Null: break;
        }
    }
}

DbVariant TIBStatement::ReadColumn(int i) {
    XSQLVAR& v = out_->da()->sqlvar[i];
    if ((v.sqltype & 1) && *v.sqlind < 0) return {};
    const char* p = v.sqldata;
    auto scaled = [&](std::int64_t n) -> DbVariant {
        if (v.sqlscale >= 0) return DbVariant(n * pow10(v.sqlscale));
        return DbVariant(static_cast<double>(n) / static_cast<double>(pow10(-v.sqlscale)));
    };
    switch (v.sqltype & ~1) {
        case SQL_TEXT: {
            std::string s(p, static_cast<std::size_t>(v.sqllen));
            if ((v.sqlsubtype & 0xFF) != kCharsetOctets)
                while (!s.empty() && s.back() == ' ') s.pop_back();
            return (v.sqlsubtype & 0xFF) == kCharsetOctets ? DbVariant(DbBytes{s}) : DbVariant(s);
        }
        case SQL_VARYING: {
            std::string s(p + 2, load<unsigned short>(p));
            return (v.sqlsubtype & 0xFF) == kCharsetOctets ? DbVariant(DbBytes{s}) : DbVariant(s);
        }
        case SQL_SHORT: return scaled(load<ISC_SHORT>(p));
        case SQL_LONG: return scaled(load<ISC_LONG>(p));
        case SQL_INT64: return scaled(load<ISC_INT64>(p));
        case SQL_FLOAT: return DbVariant(static_cast<double>(load<float>(p)));
        case SQL_DOUBLE:
        case SQL_D_FLOAT: return DbVariant(load<double>(p));
        case SQL_TIMESTAMP: {
            const auto ts = load<ISC_TIMESTAMP>(p);
            return DbVariant(DbDateTime{static_cast<double>(ts.timestamp_date - kDateOffset) +
                                        static_cast<double>(ts.timestamp_time) / kTimeUnitsPerDay});
        }
        case SQL_TYPE_DATE: return DbVariant(DbDateTime{static_cast<double>(load<ISC_DATE>(p) - kDateOffset)});
        case SQL_TYPE_TIME: return DbVariant(DbDateTime{static_cast<double>(load<ISC_TIME>(p)) / kTimeUnitsPerDay});
        case SQL_BOOLEAN: return DbVariant(*reinterpret_cast<const unsigned char*>(p) != 0);
        case SQL_BLOB: {
            std::string bytes = ReadBlob(load<ISC_QUAD>(p));
            if (v.sqlsubtype == isc_blob_text) return DbVariant(std::move(bytes));
            return DbVariant(DbBytes{std::move(bytes)});
        }
        default: return {};
    }
}

void TIBStatement::Execute() {
    Prepare();
    CheckDatabase();  // a prepared statement may have lost its transaction since
    tr_->EnsureActive();
    CloseCursor();
    BindInputs();
    hasOutputRow_ = false;
    outputRow_.clear();
    TVEXAServerLibrary& lib = db_->Library();
    ISC_STATUS_ARRAY status{};
    XSQLDA* in = in_->Count() > 0 ? in_->da() : nullptr;
    if (IsSelect()) {
        if (lib.isc_dsql_execute(status, tr_->Handle(), &handle_, SQLDA_VERSION1, in)) db_->RaiseError(status);
        cursorOpen_ = true;
        return;
    }
    XSQLDA* out = out_->Count() > 0 ? out_->da() : nullptr;
    if (lib.isc_dsql_execute2(status, tr_->Handle(), &handle_, SQLDA_VERSION1, in, out)) db_->RaiseError(status);
    if (out) {
        for (int i = 0; i < out_->Count(); ++i) outputRow_.push_back(ReadColumn(i));
        hasOutputRow_ = true;
    }
}

bool TIBStatement::Fetch(std::vector<DbVariant>& row) {
    if (!cursorOpen_) return false;
    CheckDatabase();
    ISC_STATUS_ARRAY status{};
    const ISC_STATUS rc = db_->Library().isc_dsql_fetch(status, &handle_, SQLDA_VERSION1, out_->da());
    if (rc == 100) {
        CloseCursor();
        return false;
    }
    if (rc) db_->RaiseError(status);
    row.clear();
    for (int i = 0; i < out_->Count(); ++i) row.push_back(ReadColumn(i));
    return true;
}

int TIBStatement::RowsAffected() {
    if (!Prepared() || !db_ || !db_->Connected()) return -1;
    TVEXAServerLibrary& lib = db_->Library();
    ISC_STATUS_ARRAY status{};
    const char item = isc_info_sql_records;
    char info[128] = {};
    if (lib.isc_dsql_sql_info(status, &handle_, 1, &item, sizeof info, info)) db_->RaiseError(status);
    if (info[0] != isc_info_sql_records) return -1;
    int count = 0;
    const char* p = info + 3;
    const char* end = info + sizeof info;
    while (p < end && *p != isc_info_end) {
        const char code = *p++;
        const short len = static_cast<short>(lib.isc_vax_integer(p, 2));
        p += 2;
        const long value = lib.isc_vax_integer(p, len);
        p += len;
        if (code == isc_info_req_insert_count || code == isc_info_req_update_count || code == isc_info_req_delete_count)
            count += static_cast<int>(value);
    }
    return count;
}

}  // namespace vexa
