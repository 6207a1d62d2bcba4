// main() of every test program: the process's own environment first, then the tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "tests/support/TestProcessEnvironment.h"

// The sanitizer runtimes of a sanitized build ask for these before main() runs, before
// any environment of the test program's own exists (unused in other builds).
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return vexa::test::kAsanOptions;
}
extern "C" __attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
    return vexa::test::kUbsanOptions;
}

int main(int argc, char** argv) {
    std::unique_ptr<vexa::test::TestProcessEnvironment> environment;
    try {
        environment = std::make_unique<vexa::test::TestProcessEnvironment>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot prepare the test process's environment: %s\n", e.what());
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
