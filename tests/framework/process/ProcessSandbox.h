#pragma once
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Sandbox.h"

namespace vexa::test {

// A sandbox that also keeps the variables the process procedures write (ORIGIN_TEMP
// is passed on to later starts, the user folders are set once) and removes them for
// the test, so each test starts like a fresh process of its own.
class ProcessSandbox : public Sandbox {
  public:
    ProcessSandbox() {
        for (const char* n : kNames) {
            const char* v = std::getenv(n);
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
            ::unsetenv(n);
        }
    }
    ~ProcessSandbox() {
        for (std::size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i])
                ::setenv(kNames[i], saved_[i]->c_str(), 1);
            else
                ::unsetenv(kNames[i]);
        }
    }

  private:
    static constexpr const char* kNames[] = {"ORIGIN_TEMP", "DOCUMENTS", "DOWNLOADS", "MUSIC",
                                             "PICTURES",    "CAMERA",    "MOVIES"};
    std::vector<std::optional<std::string>> saved_;
};

}  // namespace vexa::test
