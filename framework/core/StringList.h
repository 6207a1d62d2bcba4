#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/Exception.h"

namespace vexa {

// Raised by the string list: "List index out of bounds (%d)", "String list does not
// allow duplicates", "Operation not allowed on sorted list".
class EStringListError : public Exception {
public:
    using Exception::Exception;
};

// What Add does with a text that a sorted list holds already.
enum class TDuplicates { dupIgnore, dupAccept, dupError };

// The run-time's string list with the default settings: lines of "name=value",
// names and IndexOf compared without regard to case unless CaseSensitive is set,
// Text joined with CR LF after every line. Errors (index out of range, a duplicate
// refused with dupError, inserting into a sorted list) raise EStringListError.
class TStringList {
public:
    TStringList() = default;

    // --- lines
    int Add(std::string_view s);
    void Insert(int index, std::string_view s);
    void Delete(int index);
    void Clear();
    int Count() const { return static_cast<int>(items_.size()); }
    bool IsEmpty() const { return items_.empty(); }
    const std::string& operator[](int index) const;
    const std::string& Strings(int index) const { return (*this)[index]; }
    void SetString(int index, std::string_view s);
    void Exchange(int a, int b);
    int IndexOf(std::string_view s) const;
    void AddStrings(const TStringList& other);
    void Assign(const TStringList& other);
    const std::vector<std::string>& Items() const { return items_; }
    std::vector<std::string>::const_iterator begin() const { return items_.begin(); }
    std::vector<std::string>::const_iterator end() const { return items_.end(); }

    // --- text: every line followed by CR LF; setting splits at CR LF, LF or CR
    // (a final line break does not add an empty line).
    std::string Text() const;
    void SetText(std::string_view text);
    std::string LineBreak = "\r\n";

    // --- name=value lines
    char NameValueSeparator = '=';
    std::string Values(std::string_view name) const;
    // An empty value removes the line of that name (adds none); otherwise the first
    // line of that name is replaced, or a line is added.
    void SetValue(std::string_view name, std::string_view value);
    // The part before the separator; empty when the line has none.
    std::string Names(int index) const;
    // The part after the first separator; empty when the line has none.
    std::string ValueFromIndex(int index) const;
    void SetValueFromIndex(int index, std::string_view value);
    int IndexOfName(std::string_view name) const;

    // --- delimited text (defaults: ',' and '"', blanks also delimit unless
    // StrictDelimiter)
    char Delimiter = ',';
    char QuoteChar = '"';
    bool StrictDelimiter = false;
    std::string DelimitedText() const;
    void SetDelimitedText(std::string_view text);
    std::string CommaText() const;
    void SetCommaText(std::string_view text);

    // --- comparison and order
    bool CaseSensitive() const { return caseSensitive_; }
    void SetCaseSensitive(bool value);
    bool Sorted() const { return sorted_; }
    void SetSorted(bool value);
    TDuplicates Duplicates = TDuplicates::dupIgnore;
    void Sort();
    // Binary search in a sorted list: true when found; index receives the position
    // of the match or where it would be inserted.
    bool Find(std::string_view s, int& index) const;
    // <0, 0, >0 under the list's case rule.
    int CompareStrings(std::string_view a, std::string_view b) const;

private:
    void checkIndex(int index) const;
    std::vector<std::string> items_;
    bool caseSensitive_ = false;
    bool sorted_ = false;
};

}  // namespace vexa
