#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace vexa {

class IFileVersion;
using IFileVersionPtr = std::shared_ptr<IFileVersion>;

// A file version number "Major.Minor.Release.Build" with its comparison.
class IFileVersion {
public:
    virtual ~IFileVersion() = default;
    virtual std::int32_t Major() const = 0;
    virtual std::int32_t Minor() const = 0;
    virtual std::int32_t Release() const = 0;
    virtual std::int32_t Build() const = 0;
    // 0 when Other is lower than this version, 2 when it is higher, 1 when equal
    // (compared Major, Minor, Release, Build, numerically). Compare - 1 is the sign of
    // (Other - this).
    virtual int Compare(const IFileVersion& Other) const = 0;
};

// The implementation: parses the dotted text right after construction. Parts 1 to 4
// (further parts ignored) are read with the run time's lenient integer conversion:
// leading blanks and a sign, "$" or "0x" for hexadecimal digits, reading stops at the
// first character that does not belong to the number; missing parts count 0. So
// "5.2.14.380" gives 5, 2, 14, 380, "1.0" gives 1, 0, 0, 0, "1.2.x3.4" gives 1, 2, 0, 4.
class TFileVersionImpl : public IFileVersion {
public:
    explicit TFileVersionImpl(const std::string& aFileVersion);
    std::int32_t Major() const override { return FMajor; }
    std::int32_t Minor() const override { return FMinor; }
    std::int32_t Release() const override { return FRelease; }
    std::int32_t Build() const override { return FBuild; }
    int Compare(const IFileVersion& Other) const override;
    const std::string& FileVersion() const { return FFileVersion; }

private:
    std::string FFileVersion;
    std::int32_t FMajor = 0;
    std::int32_t FMinor = 0;
    std::int32_t FRelease = 0;
    std::int32_t FBuild = 0;
};

IFileVersionPtr CreateFileVersion(const std::string& aFileVersion);

}  // namespace vexa
