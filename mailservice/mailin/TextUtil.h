#pragma once
#include <string>
#include <string_view>

namespace vexa::MailIn {

// Small ASCII helpers of the component (protocol texts and header names are ASCII).
std::string_view Trim(std::string_view text);
std::string AsciiLower(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool ContainsNoCase(std::string_view haystack, std::string_view needle);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// The copy of a raw message that the parser reads: every line break (CR LF, a lone LF as
// Unix systems store mail, a lone CR as old Mac systems do) becomes CR LF, and NUL bytes,
// which no Internet message may carry, are dropped so that no C-string reader cuts a value
// short. The raw bytes themselves stay as received.
std::string NormaliseForParsing(std::string_view raw);

}  // namespace vexa::MailIn
