// Plugin libraries: the search order, loads from exit handlers, refusals.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

using qxatest::ScopedEnv;
using qxatest::TempDir;

// Copies the fixture `full` under `dir` as `file`.
void copyFixture(const std::string &dir, const std::string &file) {
  std::filesystem::copy_file(std::string(QXADB_FIXTURE_DIR) + "/libfull.so", dir + "/" + file);
}

// A file's identity, "device:inode", or "" when there is none.
std::string fileId(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino)
                                      : std::string();
}

// Which copy FWKLibLoad opened: the file behind the name the loader holds
// for it (a name through a descriptor, not the copy's path).
std::string openedId(FWKLibHandle &lib) {
  void *sym = FWKLibLinkToExportFN(&lib, "full_sendCmd");
  Dl_info info{};
  if (sym == nullptr || dladdr(sym, &info) == 0) {
    return "";
  }
  FWKLibUnLinkFromExportFN(&lib, "full_sendCmd");
  return fileId(info.dli_fname);
}

TEST(LibLoad, SearchesPluginPathInOrderAndSkipsRelativeEntries) {
  TempDir first;
  TempDir second;
  copyFixture(second.path(), "libsearch.so");
  // A relative entry naming the same directory from the working directory
  // must not count.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(first.path());
  copyFixture(first.path(), "libsearch.so");
  std::filesystem::rename(first.path() + "/libsearch.so", first.path() + "/libhere.so");
  const std::string path = ".:" + first.path() + "/missing:" + second.path() + ":" + first.path();
  ScopedEnv pluginPath("QXA_PLUGIN_PATH", path.c_str());

  FWKLibHandle lib{};
  ASSERT_EQ(FWKLibLoad(&lib, "libsearch.so"), 0);
  EXPECT_EQ(openedId(lib), fileId(second.path() + "/libsearch.so"));
  FWKLibUnLoad(&lib);
  EXPECT_EQ(lib.pHandle, nullptr);

  // In the working directory only: not found through ".".
  ScopedEnv relativeOnly("QXA_PLUGIN_PATH", ".");
  EXPECT_NE(FWKLibLoad(&lib, "libhere.so"), 0);
  std::filesystem::current_path(cwd);
}

// A host may load a plugin from its exit handlers, which run once this
// thread's own objects are gone: the load still searches the setting's
// directories.
int gExitLoad = -1;  // the pipe the exit handler's result goes to

void loadAtExit() {
  FWKLibHandle lib{};
  const char result = FWKLibLoad(&lib, "libfull.so") == 0 ? 'y' : 'n';
  (void)!write(gExitLoad, &result, 1);
}

TEST(LibLoad, LoadsFromAnExitHandlerAfterALoadOnTheSameThread) {
  const qxatest::ChildOutcome child = qxatest::runInChild([](int out) {
    gExitLoad = out;
    FWKLibHandle lib{};
    if (FWKLibLoad(&lib, "libnarrow.so") != 0) {
      _exit(2);
    }
    (void)atexit(loadAtExit);
    exit(0);
  });
  const int status = child.status;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "exit status") << " " << status;
  EXPECT_EQ(child.text, "y");
}

TEST(LibLoad, SearchesTheInstallsPluginDirectoryWithNoSetting) {
  ScopedEnv noPath("QXA_PLUGIN_PATH", nullptr);
  const std::string dir = FWKGetInstallPluginDir();
  FWKLibHandle lib{};
  ASSERT_NE(FWKLibLoad(&lib, "libinstalled.so"), 0);
  std::filesystem::create_directories(dir);
  copyFixture(dir, "libinstalled.so");
  const int loaded = FWKLibLoad(&lib, "libinstalled.so");
  const std::string opened = loaded == 0 ? openedId(lib) : "";
  const std::string copy = fileId(dir + "/libinstalled.so");
  FWKLibUnLoad(&lib);
  std::filesystem::remove_all(dir);  // qxa/ holds the helper of isolated plugins
  EXPECT_EQ(loaded, 0);
  EXPECT_FALSE(copy.empty());
  EXPECT_EQ(opened, copy);
}

TEST(LibLoad, RefusesPathsAndUnresolvedSymbols) {
  FWKLibHandle lib{};
  const std::string full = std::string(QXADB_FIXTURE_DIR) + "/libfull.so";
  EXPECT_NE(FWKLibLoad(&lib, full.c_str()), 0);
  EXPECT_NE(FWKLibLoad(&lib, "../fixtures/libfull.so"), 0);
  EXPECT_NE(FWKLibLoad(&lib, ""), 0);
  EXPECT_NE(FWKLibLoad(&lib, "libunres.so"), 0) << "bound at load, so refused";
  EXPECT_NE(FWKLibLoad(&lib, "libnosuchplugin.so"), 0);
  EXPECT_EQ(lib.pHandle, nullptr);
  ASSERT_EQ(FWKLibLoad(&lib, "libfull.so"), 0);
  EXPECT_EQ(FWKLibLinkToExportFN(&lib, "nosuch_symbol"), nullptr);
  EXPECT_EQ(lib.linkCount, 0u);
  EXPECT_NE(FWKLibLinkToExportFN(&lib, "full_freeData"), nullptr);
  EXPECT_EQ(lib.linkCount, 1u);
  EXPECT_EQ(FWKLibUnLinkFromExportFN(&lib, "full_freeData"), 0);
  EXPECT_EQ(lib.linkCount, 0u);
  FWKLibUnLoad(&lib);
}

}  // namespace
