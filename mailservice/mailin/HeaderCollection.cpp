#include "mailservice/mailin/HeaderCollection.h"

#include "mailservice/mailin/MailInException.h"
#include "mailservice/mailin/TextUtil.h"

namespace vexa::MailIn {

const std::string& IHeaderCollection::Name(int index) const {
    if (index < 0 || index >= Count()) throw EMailInException("Header index out of range");
    return items_[static_cast<std::size_t>(index)].first;
}

const std::string& IHeaderCollection::Value(int index) const {
    if (index < 0 || index >= Count()) throw EMailInException("Header index out of range");
    return items_[static_cast<std::size_t>(index)].second;
}

std::string IHeaderCollection::GetValueOfKey(std::string_view name) const {
    for (const auto& [n, v] : items_)
        if (EqualsNoCase(n, name)) return v;
    return {};
}

bool IHeaderCollection::Contains(std::string_view name) const {
    for (const auto& item : items_)
        if (EqualsNoCase(item.first, name)) return true;
    return false;
}

IHeaderCollection ParseHeaderBlock(std::string_view text, std::size_t* consumed) {
    IHeaderCollection result;
    std::string name, value;
    bool have = false;
    auto flush = [&] {
        // A NUL inside a value is dropped rather than allowed to end it.
        if (have) {
            std::erase(name, '\0');
            std::erase(value, '\0');
            result.Add(name, std::string(Trim(value)));
        }
        have = false;
        name.clear();
        value.clear();
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        std::size_t next = eol == std::string_view::npos ? text.size() : eol + 1;
        std::string_view line = text.substr(pos, (eol == std::string_view::npos ? text.size() : eol) - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = next;
        if (line.empty()) {
            // A block ends at an empty line; leading empty lines are skipped.
            if (have || result.Count() > 0) break;
            continue;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            if (have) value += " " + std::string(Trim(line));
            continue;
        }
        flush();
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        name = std::string(Trim(line.substr(0, colon)));
        value = std::string(line.substr(colon + 1));
        have = true;
    }
    flush();
    if (consumed) *consumed = pos;
    return result;
}

}  // namespace vexa::MailIn
