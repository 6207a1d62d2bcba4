#pragma once
#include <string>
#include <string_view>

namespace vexa {

// Blanks (and control characters) removed from both ends.
std::string TrimBlanks(std::string_view text);

// The text without surrounding blanks and, when it is longer than one character and
// quoted at both ends, without the quotes; with %NAME% references expanded when it
// holds a "%" (unknown names stay as written).
std::string ExpandEnvironmentText(const std::string& Text);

// Sets the variable (name in upper case) to Value when the environment has no value
// for it and Value is an existing folder. Never raises. Call it only while no other
// thread runs (the environment is process-wide and not thread-safe).
void SetDefaultEnvironmentVariable(const std::string& Name, const std::string& Value);

// The process's temporary folder as the environment names it: TMP, else TEMP, else
// TMPDIR, else /tmp.
std::string EnvironmentTempPath();

// Sets (or replaces) an environment variable; false when the system refuses.
bool SetEnvironmentVariable(const std::string& Name, const std::string& Value);

// The platform's version test: major × 10 + minor at least 60. Every system this
// program runs on is newer than that, so always true.
bool IsWindowsVistaOrNewer();

}  // namespace vexa
