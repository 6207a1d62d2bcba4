#include "framework/version/FileVersion.h"

#include "framework/core/IntText.h"

#include <string_view>
#include <vector>

namespace vexa {

namespace {

// The run time's lenient integer conversion: what can be read from the start counts.
std::int32_t lenientInt(const std::string& s) {
    std::size_t blanks = 0;
    while (blanks < s.size() && s[blanks] == ' ') ++blanks;
    const std::string_view text = std::string_view(s).substr(blanks);
    const IntTextPrefix prefix = ScanIntTextPrefix(text);
    std::uint32_t v = 0;
    for (std::size_t i = prefix.digitsAt; i < text.size(); ++i) {
        const int digit = IntTextDigit(static_cast<unsigned char>(text[i]), prefix.base);
        if (digit < 0) break;
        v = v * prefix.base + static_cast<std::uint32_t>(digit);
    }
    if (prefix.negative) v = 0u - v;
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
