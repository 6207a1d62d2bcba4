#include "framework/core/StringList.h"

#include <algorithm>

#include "platform/text/UpperCase.h"

namespace vexa {

namespace {

[[noreturn]] void raise(const std::string& text) { throw EStringListError(text); }

}  // namespace

void TStringList::checkIndex(int index) const {
    if (index < 0 || index >= Count()) raise("List index out of bounds (" + std::to_string(index) + ")");
}

int TStringList::CompareStrings(std::string_view a, std::string_view b) const {
    if (caseSensitive_) {
        const int c = a.compare(b);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return platform::compareText(a, b);
}

int TStringList::Add(std::string_view s) {
    if (!sorted_) {
        items_.emplace_back(s);
        return Count() - 1;
    }
    int index = 0;
    if (Find(s, index)) {
        switch (Duplicates) {
        case TDuplicates::dupIgnore: return index;
        case TDuplicates::dupError: raise("String list does not allow duplicates");
        case TDuplicates::dupAccept: break;
        }
    }
    items_.insert(items_.begin() + index, std::string(s));
    return index;
}

void TStringList::Insert(int index, std::string_view s) {
    if (sorted_) raise("Operation not allowed on sorted list");
    if (index < 0 || index > Count()) raise("List index out of bounds (" + std::to_string(index) + ")");
    items_.insert(items_.begin() + index, std::string(s));
}

void TStringList::Delete(int index) {
    checkIndex(index);
    items_.erase(items_.begin() + index);
}

void TStringList::Clear() { items_.clear(); }

const std::string& TStringList::operator[](int index) const {
    checkIndex(index);
    return items_[static_cast<std::size_t>(index)];
}

void TStringList::SetString(int index, std::string_view s) {
    if (sorted_) raise("Operation not allowed on sorted list");
    checkIndex(index);
    items_[static_cast<std::size_t>(index)] = std::string(s);
}

void TStringList::Exchange(int a, int b) {
    if (sorted_) raise("Operation not allowed on sorted list");
    checkIndex(a);
    checkIndex(b);
    std::swap(items_[static_cast<std::size_t>(a)], items_[static_cast<std::size_t>(b)]);
}

int TStringList::IndexOf(std::string_view s) const {
    if (sorted_) {
        int index = 0;
        return Find(s, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (CompareStrings(items_[static_cast<std::size_t>(i)], s) == 0) return i;
    return -1;
}

void TStringList::AddStrings(const TStringList& other) {
    const std::vector<std::string> copy = other.items_;  // other may be this list
    for (const auto& s : copy) Add(s);
}

void TStringList::Assign(const TStringList& other) {
    if (&other == this) return;
    items_.clear();
    LineBreak = other.LineBreak;
    NameValueSeparator = other.NameValueSeparator;
    Delimiter = other.Delimiter;
    QuoteChar = other.QuoteChar;
    StrictDelimiter = other.StrictDelimiter;
    AddStrings(other);
}

std::string TStringList::Text() const {
    std::string out;
    for (const auto& s : items_) {
        out += s;
        out += LineBreak;
    }
    return out;
}

void TStringList::SetText(std::string_view text) {
    items_.clear();
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(text.substr(start, i - start));
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            ++i;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    for (const auto& l : lines) Add(l);
}

int TStringList::IndexOfName(std::string_view name) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string& s = items_[static_cast<std::size_t>(i)];
        const std::size_t p = s.find(NameValueSeparator);
        if (p != std::string::npos && CompareStrings(std::string_view(s).substr(0, p), name) == 0) return i;
    }
    return -1;
}

std::string TStringList::Values(std::string_view name) const {
    const int i = IndexOfName(name);
    return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(std::string_view name, std::string_view value) {
    const int i = IndexOfName(name);
    if (value.empty()) {
        if (i >= 0) Delete(i);
        return;
    }
    std::string line(name);
    line.push_back(NameValueSeparator);
    line += value;
    if (i < 0) {
        Add(line);
    } else if (sorted_) {
        Delete(i);
        Add(line);
    } else {
        items_[static_cast<std::size_t>(i)] = line;
    }
}

std::string TStringList::Names(int index) const {
    const std::string& s = (*this)[index];
    const std::size_t p = s.find(NameValueSeparator);
    return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStringList::ValueFromIndex(int index) const {
    const std::string& s = (*this)[index];
    const std::size_t p = s.find(NameValueSeparator);
    return p == std::string::npos ? std::string() : s.substr(p + 1);
}

void TStringList::SetValueFromIndex(int index, std::string_view value) {
    checkIndex(index);
    if (value.empty()) {
        Delete(index);
        return;
    }
    std::string line = Names(index);
    line.push_back(NameValueSeparator);
    line += value;
    items_[static_cast<std::size_t>(index)] = line;
}

std::string TStringList::DelimitedText() const {
    if (Count() == 1 && items_[0].empty()) return std::string(2, QuoteChar);
    std::string out;
    for (int i = 0; i < Count(); ++i) {
        const std::string& s = items_[static_cast<std::size_t>(i)];
        if (i > 0) out.push_back(Delimiter);
        bool quote = false;
        for (const char c : s) {
            const auto u = static_cast<unsigned char>(c);
            if (c == QuoteChar || c == Delimiter || (!StrictDelimiter && u <= ' ' && u != 0)) quote = true;
        }
        if (!quote) {
            out += s;
            continue;
        }
        out.push_back(QuoteChar);
        for (const char c : s) {
            if (c == QuoteChar) out.push_back(QuoteChar);
            out.push_back(c);
        }
        out.push_back(QuoteChar);
    }
    return out;
}

void TStringList::SetDelimitedText(std::string_view text) {
    items_.clear();
    const auto isBlank = [&](char c) {
        return !StrictDelimiter && c != '\0' && static_cast<unsigned char>(c) <= ' ';
    };
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && isBlank(text[i])) ++i;
    while (i < n) {
        std::string item;
        if (text[i] == QuoteChar) {
            ++i;
            while (i < n) {
                if (text[i] == QuoteChar) {
                    if (i + 1 < n && text[i + 1] == QuoteChar) {
                        item.push_back(QuoteChar);
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item.push_back(text[i++]);
            }
        } else {
            while (i < n && text[i] != Delimiter && !isBlank(text[i])) item.push_back(text[i++]);
        }
        Add(item);
        while (i < n && isBlank(text[i])) ++i;
        if (i < n && text[i] == Delimiter) {
            ++i;
            if (i == n) Add("");  // a trailing delimiter stands for an empty last item
            while (i < n && isBlank(text[i])) ++i;
        }
    }
}

std::string TStringList::CommaText() const {
    TStringList copy;
    copy.items_ = items_;
    return copy.DelimitedText();
}

void TStringList::SetCommaText(std::string_view text) {
    const char d = Delimiter;
    const char q = QuoteChar;
    const bool strict = StrictDelimiter;
    Delimiter = ',';
    QuoteChar = '"';
    StrictDelimiter = false;
    SetDelimitedText(text);
    Delimiter = d;
    QuoteChar = q;
    StrictDelimiter = strict;
}

void TStringList::SetCaseSensitive(bool value) {
    if (value == caseSensitive_) return;
    caseSensitive_ = value;
    if (sorted_) Sort();
}

void TStringList::SetSorted(bool value) {
    if (value == sorted_) return;
    if (value) Sort();
    sorted_ = value;
}

void TStringList::Sort() {
    std::stable_sort(items_.begin(), items_.end(),
                     [this](const std::string& a, const std::string& b) { return CompareStrings(a, b) < 0; });
}

bool TStringList::Find(std::string_view s, int& index) const {
    int lo = 0;
    int hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = CompareStrings(items_[static_cast<std::size_t>(mid)], s);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                if (Duplicates != TDuplicates::dupAccept) lo = mid;
            }
        }
    }
    index = lo;
    return found;
}

}  // namespace vexa
