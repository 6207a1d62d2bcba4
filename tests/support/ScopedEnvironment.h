#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexa::test {

// Sets or removes environment variables for the life of the object and puts back what
// was there before, so a test leaves the process's environment as it found it for the
// tests after it. Change the environment only while no other thread of the test runs.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const std::string& name, const std::string& value) { set(name, value); }
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void save(const std::string& name);
    // Each name with its value before the first change, restored in reverse order.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vexa::test
