#pragma once
#include <optional>
#include <string>
#include <vector>

namespace vexa {

// The guardian program's switches, case ignored. The exact switches follow "-", "/" or
// "\"; DISABLE and ENABLE only "-" or "/", and carry a value: the rest of the parameter
// after the name (one ":" right after the name skipped: /DISABLE:Foo, /DISABLEFoo and
// -disable:Foo give Foo), else the next parameter unless it begins with "-" or "/",
// else empty. Each test has a form over the program's parameters and one over a given
// list.
class TGuardianSwitches {
public:
    TGuardianSwitches() = delete;
    using TParams = std::vector<std::string>;

    // "HELP" or "?".
    static bool HelpMode();
    static bool HelpMode(const TParams& aParams);
    static bool StopMode();
    static bool StopMode(const TParams& aParams);
    static bool StartMode();
    static bool StartMode(const TParams& aParams);
    // The value of the first DISABLE / ENABLE switch; nullopt when there is none.
    static std::optional<std::string> DisableMode();
    static std::optional<std::string> DisableMode(const TParams& aParams);
    static std::optional<std::string> EnableMode();
    static std::optional<std::string> EnableMode(const TParams& aParams);

    // True when aText equals one of aTexts (plain comparison; callers upper-case first).
    static bool MatchesAnyText(const std::string& aText, const std::vector<std::string>& aTexts);
};

}  // namespace vexa
