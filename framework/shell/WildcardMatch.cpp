#include "framework/shell/WildcardMatch.h"

#include "platform/text/Utf.h"

namespace vexa {

bool HasWildcard(const std::string& aName) { return aName.find_first_of("*?") != std::string::npos; }

bool WildcardMatches(const std::string& aPattern, const std::string& aName) {
    if (aPattern == "*.*") return true;
    const std::u32string p = platform::toUtf32(aPattern), n = platform::toUtf32(aName);
    // Greedy match with one back-track point: the last "*" seen.
    std::size_t pi = 0, ni = 0, star = std::u32string::npos, resume = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == U'?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == U'*') {
            star = pi++;
            resume = ni;
        } else if (star != std::u32string::npos) {
            pi = star + 1;
            ni = ++resume;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'*') ++pi;
    return pi == p.size();
}

}  // namespace vexa
