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

}  // namespace vexa::MailIn
