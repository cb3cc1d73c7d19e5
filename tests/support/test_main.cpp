// gtest main for unit tests: every test starts from a neutral environment.
#include <gtest/gtest.h>

#include "support/test_env.h"

int main(int argc, char** argv) {
  testsupport::neutralize_environment();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
