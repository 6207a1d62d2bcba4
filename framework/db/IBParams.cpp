#include "framework/db/IBParams.h"

#include <cctype>

#include "framework/firebird/IBErrors.h"

namespace vexa {

namespace {

bool identStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The leading keywords of the text (comments and blanks skipped), upper-cased.
std::vector<std::string> leadingWords(const std::string& sql, std::size_t count) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < sql.size() && words.size() < count) {
        const char c = sql[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            while (i < sql.size() && sql[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const std::size_t end = sql.find("*/", i + 2);
            i = end == std::string::npos ? sql.size() : end + 2;
        } else if (identChar(c)) {
            std::size_t j = i;
            while (j < sql.size() && identChar(sql[j])) ++j;
            words.push_back(upper(sql.substr(i, j - i)));
            i = j;
        } else {
            break;
        }
    }
    return words;
}

}  // namespace

ParsedSQL ParseSQLParams(const std::string& sql) {
    ParsedSQL out;
    const auto words = leadingWords(sql, 2);
    const bool isBlock = words.size() == 2 && words[0] == "EXECUTE" && words[1] == "BLOCK";
    const bool isDDL = !words.empty() && (words[0] == "CREATE" || words[0] == "ALTER" || words[0] == "RECREATE");
    if (isDDL) {
        out.text = sql;
        return out;
    }
    int depth = 0;
    bool inHeader = true;  // for EXECUTE BLOCK: until the AS that opens its body
    std::size_t i = 0;
    out.text.reserve(sql.size());
    while (i < sql.size()) {
        const char c = sql[i];
        if (!inHeader) {
            out.text.append(sql, i, std::string::npos);
            break;
        }
        if (c == '\'' || c == '"') {
            std::size_t j = i + 1;
            while (j < sql.size()) {
                if (sql[j] == c) {
                    if (j + 1 < sql.size() && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            j = j < sql.size() ? j + 1 : j;
            out.text.append(sql, i, j - i);
            i = j;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            std::size_t j = sql.find('\n', i);
            j = j == std::string::npos ? sql.size() : j;
            out.text.append(sql, i, j - i);
            i = j;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            std::size_t j = sql.find("*/", i + 2);
            j = j == std::string::npos ? sql.size() : j + 2;
            out.text.append(sql, i, j - i);
            i = j;
        } else if (c == ':' && i + 1 < sql.size() && identStart(sql[i + 1])) {
            std::size_t j = i + 1;
            while (j < sql.size() && identChar(sql[j])) ++j;
            const std::string name = upper(sql.substr(i + 1, j - i - 1));
            int index = -1;
            for (std::size_t k = 0; k < out.names.size(); ++k)
                if (out.names[k] == name) index = static_cast<int>(k);
            if (index < 0) {
                index = static_cast<int>(out.names.size());
                out.names.push_back(name);
            }
            out.markerParams.push_back(index);
            out.text += '?';
            i = j;
        } else if (c == '?') {
            out.markerParams.push_back(static_cast<int>(out.names.size()));
            out.names.emplace_back();
            out.text += '?';
            ++i;
        } else if (identChar(c)) {
            std::size_t j = i;
            while (j < sql.size() && identChar(sql[j])) ++j;
            const std::string word = sql.substr(i, j - i);
            out.text += word;
            i = j;
            if (isBlock && depth == 0 && upper(word) == "AS") inHeader = false;
        } else {
            if (c == '(') ++depth;
            if (c == ')') --depth;
            out.text += c;
            ++i;
        }
    }
    return out;
}

void TIBParams::Reset(const std::vector<std::string>& names) {
    params_.clear();
    for (const auto& n : names) params_.emplace_back(n);
}

TIBParam* TIBParams::FindParam(const std::string& name) {
    const std::string u = upper(name);
    for (auto& p : params_)
        if (!p.Name().empty() && p.Name() == u) return &p;
    return nullptr;
}

TIBParam& TIBParams::ByName(const std::string& name) {
    if (TIBParam* p = FindParam(name)) return *p;
    throw EIBClientError(1, "Parameter \"" + name + "\" not found");
}

void TIBParams::Assign(const SqlArgs& args) {
    if (args.size() > params_.size())
        throw EIBClientError(1, "Too many values for the statement's parameters (" + std::to_string(args.size()) +
                                    " values, " + std::to_string(params_.size()) + " parameters)");
    for (std::size_t i = 0; i < args.size(); ++i) params_[i].SetValue(args[i]);
}

}  // namespace vexa
