#pragma once
#include <stdexcept>
#include <string>

namespace vexa {

// Base of every exception class of the system: carries only its message. It lives at the
// bottom layer so that the platform's own exceptions derive from it without the platform
// reaching up into the framework.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

}  // namespace vexa
