// gtest main for tests that need widgets: a neutral environment and a QApplication on the
// offscreen platform unless the test run chose another (the end-to-end tests run under Xvfb).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "support/test_env.h"

int main(int argc, char** argv) {
  testsupport::neutralize_environment();
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
