#pragma once
#include <string>
#include <vector>

#include "framework/db/DbVariant.h"

namespace vexa {

// The SQL text as the server gets it: every ":NAME" replaced by "?". Text in quotes,
// quoted identifiers and comments are left alone; so are the bodies of PSQL
// (EXECUTE BLOCK takes parameters only in its header, before its AS; DDL none),
// where ":NAME" is a variable of the block.
struct ParsedSQL {
    std::string text;
    // One entry per "?" of `text`: the index of its parameter in `names`.
    std::vector<int> markerParams;
    // The parameters: distinct names in the order of their first appearance; an
    // unnamed "?" of the original text has an empty name and is a parameter of its own.
    std::vector<std::string> names;
};
ParsedSQL ParseSQLParams(const std::string& sql);

// One parameter of a statement, set by the caller before executing.
class TIBParam {
public:
    explicit TIBParam(std::string name) : name_(std::move(name)) {}
    const std::string& Name() const { return name_; }
    const DbVariant& Value() const { return value_; }
    void SetValue(const DbVariant& v) { value_ = v; }
    TIBParam& operator=(const DbVariant& v) {
        value_ = v;
        return *this;
    }
    void Clear() { value_ = DbVariant(); }
    bool IsNull() const { return value_.IsNull(); }
    void SetAsString(const std::string& v) { value_ = DbVariant(v); }
    void SetAsInt64(std::int64_t v) { value_ = DbVariant(v); }
    void SetAsInteger(int v) { value_ = DbVariant(v); }
    void SetAsFloat(double v) { value_ = DbVariant(v); }
    void SetAsBoolean(bool v) { value_ = DbVariant(v); }
    void SetAsDateTime(DbDateTime v) { value_ = DbVariant(v); }
    // Bytes for a BLOB: stored unchanged (no character-set conversion).
    void SetAsBytes(const std::string& v) { value_ = DbVariant(DbBytes{v}); }

private:
    std::string name_;
    DbVariant value_;
};

// The parameters of a statement, in order (see ParsedSQL::names).
class TIBParams {
public:
    void Reset(const std::vector<std::string>& names);
    int Count() const { return static_cast<int>(params_.size()); }
    TIBParam& operator[](int i) { return params_.at(static_cast<std::size_t>(i)); }
    const TIBParam& operator[](int i) const { return params_.at(static_cast<std::size_t>(i)); }
    // Case-insensitive; raises the client error "Parameter \"%s\" not found" when missing.
    TIBParam& ByName(const std::string& name);
    TIBParam* FindParam(const std::string& name);
    // Binds values in parameter order; more values than parameters raise the client error.
    void Assign(const SqlArgs& args);

private:
    std::vector<TIBParam> params_;
};

}  // namespace vexa
