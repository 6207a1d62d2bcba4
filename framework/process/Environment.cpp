#include "framework/process/Environment.h"

#include <cstdlib>
#include <filesystem>

#include "platform/env/ExpandEnvironment.h"
#include "platform/text/UpperCase.h"

namespace vexa {

std::string TrimBlanks(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
    return std::string(text.substr(b, e - b));
}

std::string ExpandEnvironmentText(const std::string& Text) {
    std::string s = TrimBlanks(Text);
    if (s.size() > 1 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    if (s.find('%') == std::string::npos) return s;
    return platform::expandEnvironmentStrings(s);
}

void SetDefaultEnvironmentVariable(const std::string& Name, const std::string& Value) {
    try {
        const std::string name = platform::toUpperUtf8(Name);
        const char* current = std::getenv(name.c_str());
        if (current && *current) return;
        std::error_code ec;
        if (!Value.empty() && std::filesystem::is_directory(Value, ec)) SetEnvironmentVariable(name, Value);
    } catch (...) {
    }
}

std::string EnvironmentTempPath() {
    for (const char* name : {"TMP", "TEMP", "TMPDIR"}) {
        const char* v = std::getenv(name);
        if (v && *v) return v;
    }
    return "/tmp";
}

bool SetEnvironmentVariable(const std::string& Name, const std::string& Value) {
    return ::setenv(Name.c_str(), Value.c_str(), 1) == 0;
}

bool IsWindowsVistaOrNewer() {
    return true;
}

}  // namespace vexa
