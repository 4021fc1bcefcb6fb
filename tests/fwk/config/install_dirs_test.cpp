// The install's directories, found from the framework library's own.
#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

// The recording build lies in <build>/recording, so its install's
// directories are <build>/etc/qxa and <build>/recording/qxa/plugins: the
// paths of a prefix install, seen from the library's own directory. A
// build for a system install keeps its absolute /etc/qxa.
TEST(InstallDirs, AreFoundFromTheLibrarysOwnDirectory) {
  const std::filesystem::path build = std::filesystem::canonical(QXADB_TEST_BUILD_DIR);
  const std::string fixed = QXADB_TEST_FIXED_CONFIG_DIR;
  EXPECT_EQ(FWKGetInstallConfigDir(), fixed.empty() ? (build / "etc/qxa").string() : fixed);
  EXPECT_EQ(FWKGetInstallPluginDir(), (build / "recording/qxa/plugins").string());
  EXPECT_STREQ(FWKGetVersion(), QXADB_TEST_VERSION);
}

}  // namespace
