#include "mailservice/core/FieldHelper.h"

#include "framework/core/StringList.h"
#include "framework/db/IBField.h"
#include "platform/text/UpperCase.h"

namespace vexa {

std::vector<std::string> TFieldHelper::ToStringArray(const std::string& aText) {
    // The string list splits at CR LF, LF or CR; a final line break adds no empty line.
    TStringList lines;
    lines.SetText(aText);
    return lines.Items();
}

std::vector<std::string> TFieldHelper::ToStringArray(const TIBField& aField) {
    return ToStringArray(aField.AsString());
}

std::string TFieldHelper::GetValue(const std::string& aText, const std::string& aName) {
    const std::string wanted = platform::toUpperUtf8(aName);
    for (const std::string& line : ToStringArray(aText)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (platform::toUpperUtf8(line.substr(0, eq)) == wanted) return line.substr(eq + 1);
    }
    return {};
}

std::string TFieldHelper::GetValue(const TIBField& aField, const std::string& aName) {
    return GetValue(aField.AsString(), aName);
}

}  // namespace vexa
