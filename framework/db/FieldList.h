#pragma once
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "framework/db/IBField.h"
#include "framework/db/IBStatement.h"
#include "framework/firebird/IBErrors.h"

namespace vexa::detail {

// The field objects of a result, made from its columns (shared by the statement,
// dataset and stored-procedure classes).
inline void MakeFields(std::vector<std::unique_ptr<TIBField>>& fields, TIBField::Source& source,
                       const std::vector<TIBStatement::Column>& columns) {
    fields.clear();
    int i = 0;
    for (const auto& c : columns)
        fields.push_back(std::make_unique<TIBField>(source, i++, c.name, c.sqlType, c.sqlSubType, c.sqlScale));
}

inline bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

inline TIBField* FindField(const std::vector<std::unique_ptr<TIBField>>& fields, const std::string& name) {
    for (const auto& f : fields)
        if (SameName(f->FieldName(), name)) return f.get();
    return nullptr;
}

inline TIBField& FieldByName(const std::vector<std::unique_ptr<TIBField>>& fields, const std::string& name) {
    if (TIBField* f = FindField(fields, name)) return *f;
    throw EIBClientError(1, "Feld '" + name + "' nicht gefunden");
}

inline TIBField& FieldAt(const std::vector<std::unique_ptr<TIBField>>& fields, int index) {
    if (index < 0 || index >= static_cast<int>(fields.size())) throw EIBClientError(1, "Invalid column index");
    return *fields[static_cast<std::size_t>(index)];
}

inline const DbVariant& NullValue() {
    static const DbVariant null;
    return null;
}

}  // namespace vexa::detail
