// main() of every test program: the process's own environment first, then the tests.
#include <gtest/gtest.h>

#include "tests/support/TestProcessEnvironment.h"

int main(int argc, char** argv) {
    vexa::test::TestProcessEnvironment environment;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
