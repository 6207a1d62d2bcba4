#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vexa {

class TIBField;

// Parameter texts that the application stores in database fields as name=value lines
// (CR LF, LF or CR end a line).
struct TFieldHelper {
    // The part after the first "=" of the first line whose part before it equals aName
    // without regard to case; empty when no line matches. Blanks stay part of names
    // and values.
    static std::string GetValue(const TIBField& aField, const std::string& aName);
    static std::string GetValue(const std::string& aText, const std::string& aName);
    // The field's lines.
    static std::vector<std::string> ToStringArray(const TIBField& aField);
    static std::vector<std::string> ToStringArray(const std::string& aText);
};

// aTrue when aCondition holds, else aFalse.
constexpr std::int32_t IfThen(bool aCondition, std::int32_t aTrue, std::int32_t aFalse) {
    return aCondition ? aTrue : aFalse;
}

}  // namespace vexa
