#pragma once
#include <string>

namespace vexa {

// Paths on this side of the channel (the server the session runs on).

// %NAME% references of a local path expanded from the environment; when the expansion
// yields nothing the text comes back unchanged.
std::string ExpandEnvVars(const std::string& Text);

// A new, empty file in the user's temporary folder named "VEXA_TERM$TMPxxxxxx" followed
// by AExtension (given with its dot, e.g. ".JPGSET"); the file exists when the name is
// returned and is the caller's to delete. Raises vexa::Exception when no file can be
// made there.
std::string MakeClientTempFileName(const std::string& AExtension);

}  // namespace vexa
