#include "guardian/program/GuardianSwitches.h"

#include <algorithm>
#include <string_view>

#include "platform/service/ProgramArgs.h"
#include "platform/text/UpperCase.h"

namespace vexa {

namespace {

bool exactSwitch(const TGuardianSwitches::TParams& params, std::string_view name) {
    return std::any_of(params.begin(), params.end(), [&](const std::string& p) {
        return !p.empty() && (p[0] == '-' || p[0] == '/' || p[0] == '\\') &&
               platform::SameText(std::string_view(p).substr(1), name);
    });
}

bool beginsWithText(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && platform::SameText(text.substr(0, prefix.size()), prefix);
}

std::optional<std::string> valuedSwitch(const TGuardianSwitches::TParams& params, std::string_view name) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        const std::string& p = params[i];
        if (p.empty() || (p[0] != '-' && p[0] != '/')) continue;
        if (!beginsWithText(std::string_view(p).substr(1), name)) continue;
        std::string rest = p.substr(1 + name.size());
        if (!rest.empty()) {
            if (rest[0] == ':') rest.erase(0, 1);
            return rest;
        }
        if (i + 1 < params.size()) {
            const std::string& next = params[i + 1];
            if (next.empty() || (next[0] != '-' && next[0] != '/')) return next;
        }
        return std::string();
    }
    return std::nullopt;
}

}  // namespace

bool TGuardianSwitches::HelpMode(const TParams& aParams) {
    return exactSwitch(aParams, "HELP") || exactSwitch(aParams, "?");
}
bool TGuardianSwitches::StopMode(const TParams& aParams) { return exactSwitch(aParams, "STOP"); }
bool TGuardianSwitches::StartMode(const TParams& aParams) { return exactSwitch(aParams, "START"); }
std::optional<std::string> TGuardianSwitches::DisableMode(const TParams& aParams) {
    return valuedSwitch(aParams, "DISABLE");
}
std::optional<std::string> TGuardianSwitches::EnableMode(const TParams& aParams) {
    return valuedSwitch(aParams, "ENABLE");
}

bool TGuardianSwitches::HelpMode() { return HelpMode(platform::ProgramArgs::Params()); }
bool TGuardianSwitches::StopMode() { return StopMode(platform::ProgramArgs::Params()); }
bool TGuardianSwitches::StartMode() { return StartMode(platform::ProgramArgs::Params()); }
std::optional<std::string> TGuardianSwitches::DisableMode() { return DisableMode(platform::ProgramArgs::Params()); }
std::optional<std::string> TGuardianSwitches::EnableMode() { return EnableMode(platform::ProgramArgs::Params()); }

bool TGuardianSwitches::MatchesAnyText(const std::string& aText, const std::vector<std::string>& aTexts) {
    return std::find(aTexts.begin(), aTexts.end(), aText) != aTexts.end();
}

}  // namespace vexa
