#include "mailservice/core/FieldHelper.h"

#include "framework/db/IBField.h"
#include "platform/text/UpperCase.h"

namespace vexa {

std::vector<std::string> TFieldHelper::ToStringArray(const std::string& aText) {
    std::vector<std::string> lines;
    std::string line;
    bool pending = false;  // a line has begun (a final line break adds no empty line)
    for (std::size_t i = 0; i < aText.size(); ++i) {
        const char c = aText[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            pending = false;
            if (c == '\r' && i + 1 < aText.size() && aText[i + 1] == '\n') ++i;
        } else {
            line += c;
            pending = true;
        }
    }
    if (pending) lines.push_back(line);
    return lines;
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
