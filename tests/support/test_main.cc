// Entry point of every test binary. A job queue's worker thread runs for the
// life of the process, as in the application, so a test binary leaves the way
// the application does: without running static destructors under that thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::fflush(nullptr);
  std::_Exit(status);
}
