#include "tests/support/ScopedEnvironment.h"

#include <cstdlib>

namespace vexa::test {

ScopedEnvironment::~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
    }
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
}

void ScopedEnvironment::save(const std::string& name) {
    for (const auto& [saved, value] : saved_)
        if (saved == name) return;
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

}  // namespace vexa::test
