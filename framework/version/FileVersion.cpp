#include "framework/version/FileVersion.h"

#include <cctype>
#include <vector>

namespace vexa {

namespace {

// The run time's lenient integer conversion: what can be read from the start counts.
std::int32_t lenientInt(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    std::uint32_t v = 0;
    for (; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int digit;
        if (std::isdigit(c)) digit = c - '0';
        else if (base == 16 && std::isxdigit(c)) digit = std::tolower(c) - 'a' + 10;
        else break;
        v = v * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
    }
    if (negative) v = 0u - v;
    return static_cast<std::int32_t>(v);
}

}  // namespace

TFileVersionImpl::TFileVersionImpl(const std::string& aFileVersion) : FFileVersion(aFileVersion) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = FFileVersion.find('.', start);
        parts.push_back(FFileVersion.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    std::int32_t* fields[] = {&FMajor, &FMinor, &FRelease, &FBuild};
    for (std::size_t i = 0; i < 4 && i < parts.size(); ++i) *fields[i] = lenientInt(parts[i]);
}

int TFileVersionImpl::Compare(const IFileVersion& Other) const {
    const std::int32_t mine[] = {Major(), Minor(), Release(), Build()};
    const std::int32_t theirs[] = {Other.Major(), Other.Minor(), Other.Release(), Other.Build()};
    for (int i = 0; i < 4; ++i) {
        if (theirs[i] < mine[i]) return 0;
        if (theirs[i] > mine[i]) return 2;
    }
    return 1;
}

IFileVersionPtr CreateFileVersion(const std::string& aFileVersion) {
    return std::make_shared<TFileVersionImpl>(aFileVersion);
}

}  // namespace vexa
