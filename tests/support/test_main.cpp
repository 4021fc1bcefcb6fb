// The main of every test program. The fixture plugins are found where
// this build put them, so a program runs alike under CTest, by hand and
// under valgrind, with no setting.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv) {
  setenv("QXA_PLUGIN_PATH", QXADB_FIXTURE_DIR, 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
