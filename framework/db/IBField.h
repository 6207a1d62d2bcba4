#pragma once
#include <string>

#include "framework/crypto/PasswordField.h"
#include "framework/db/DbVariant.h"

namespace vexa {

// One column of a result (the platform's dataset field). Its value is the current
// row's; NULL reads as the platform gave it (0, false, the empty text) through the
// As... readers, and as the null variant through Value. Text() goes through the
// per-field text hook when one is set (TPasswordTools hooks password fields so that
// they read decoded).
class TIBField : public IPasswordField {
public:
    // The dataset or statement that owns the field provides the current value.
    class Source {
    public:
        virtual ~Source() = default;
        virtual const DbVariant& FieldValue(int index) const = 0;
        virtual void SetFieldValue(int index, const DbVariant& value) = 0;
    };

    TIBField(Source& source, int index, std::string name, int sqlType, int sqlSubType, int sqlScale)
        : source_(&source), index_(index), name_(std::move(name)), sqlType_(sqlType), sqlSubType_(sqlSubType),
          sqlScale_(sqlScale) {}

    const std::string& FieldName() const { return name_; }
    int Index() const { return index_; }
    int SQLType() const { return sqlType_; }  // without the nullable bit
    int SQLSubType() const { return sqlSubType_; }
    int SQLScale() const { return sqlScale_; }

    const DbVariant& Value() const { return source_->FieldValue(index_); }
    DbVariant AsVariant() const { return Value(); }
    bool IsNull() const { return Value().IsNull(); }
    std::string AsString() const { return Value().AsString(); }
    std::int64_t AsInt64() const { return IsNull() ? 0 : Value().AsInt64(); }
    std::int64_t AsLargeInt() const { return AsInt64(); }
    int AsInteger() const { return static_cast<int>(AsInt64()); }
    double AsFloat() const { return IsNull() ? 0.0 : Value().AsFloat(); }
    bool AsBoolean() const { return IsNull() ? false : Value().AsBoolean(); }
    DbDateTime AsDateTime() const { return IsNull() ? DbDateTime{} : Value().AsDateTime(); }
    // The bytes of a BLOB (or of a text) unchanged.
    std::string AsBytes() const { return Value().AsString(); }

    // The text shown for the field: through the text hook when set, else AsString.
    std::string Text() const;
    std::string DisplayText() const { return Text(); }
    // Takes a text for the field: through the text hook when set, else stored as it is.
    void SetText(const std::string& text);
    // Replaces the value held for the current row (in memory only).
    void SetValue(const DbVariant& value) { source_->SetFieldValue(index_, value); }

    // IPasswordField
    void SetTextHandlers(GetTextHandler onGetText, SetTextHandler onSetText) override;
    std::string StoredValueAsString() const override { return AsString(); }
    void SetStoredValue(const std::string& value) override { SetValue(DbVariant(value)); }

private:
    Source* source_;
    int index_;
    std::string name_;
    int sqlType_;
    int sqlSubType_;
    int sqlScale_;
    GetTextHandler onGetText_;
    SetTextHandler onSetText_;
};

}  // namespace vexa
