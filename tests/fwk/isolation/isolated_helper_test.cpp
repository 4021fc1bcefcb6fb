// The helper program of isolated plugins is trusted as a plugin file is:
// found where the framework library lay when it was loaded, judged by the
// owner and mode rules, and run through the descriptor that was judged.
// Each case plants what an attacker could and runs a host as a user runs
// one: the framework library found by the dynamic loader's search.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using qxatest::TempDir;

// The user of the attacker, who owns nothing of the host's.
constexpr uid_t kOther = 4242;

// A copy of the framework library and its helper program as an install
// has them, in ROOT/lib and ROOT/lib/qxa, modes as installed.
struct InstallCopy {
  explicit InstallCopy(const std::string &root)
      : lib(root + "/lib"), qxa(lib + "/qxa"), helper(qxa + "/qxadb-plugin-helper") {
    fs::create_directories(qxa);
    fs::copy_file(QXATEST_QXACS_FILE, lib + "/libqxacs.so.1");
    fs::copy_file(QXATEST_HELPER_FILE, helper);
    for (const std::string &path : {root, lib, qxa, helper}) {
      chmod(path.c_str(), 0755);
    }
  }
  std::string lib;
  std::string qxa;
  std::string helper;
};

// A program that leaves a mark where it ran, in the helper's place.
void plant(const std::string &path, const std::string &marker) {
  fs::remove(path);
  std::ofstream(path) << "#!/bin/sh\nid -u >" << marker << "\n";
  chmod(path.c_str(), 0755);
}

// Each variable of the host's own, and those a sanitized build needs.
std::vector<std::string> hostEnvironment(std::vector<std::string> own) {
  own.push_back("QXA_PLUGIN_PATH=" QXADB_FIXTURE_DIR);
  own.push_back("QXA_ISOLATE=unruly");
  for (const char *name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char *value = getenv(name)) {
      own.push_back(std::string(name) + "=" + value);
    }
  }
  return own;
}

// What the host printed, started in `cwd` and moving to `then`.
std::string runHost(const std::string &cwd, const std::string &then,
                    const std::vector<std::string> &own) {
  const std::vector<std::string> env = hostEnvironment(own);
  const qxatest::ChildOutcome outcome = qxatest::runInChild([&](int out) {
    std::vector<char *> envp;
    for (const std::string &entry : env) {
      envp.push_back(const_cast<char *>(entry.c_str()));
    }
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(QXATEST_HOST_FILE), const_cast<char *>(then.c_str()),
                    const_cast<char *>("unruly"), const_cast<char *>("a=1"), nullptr};
    if (dup2(out, STDOUT_FILENO) < 0 || chdir(cwd.c_str()) != 0) {
      _exit(3);
    }
    execve(argv[0], argv, envp.data());
    _exit(4);
  });
  return outcome.text;
}

bool ownAs(const std::string &path, uid_t uid) { return chown(path.c_str(), uid, uid) == 0; }

const std::string kRefused = "no load: plugin unruly: its helper process did not start: ";

// A root host that found the framework library through LD_LIBRARY_PATH=lib
// and then moved to a directory of another user's, which holds lib/ too,
// runs its own helper at its first isolated load.
TEST(HelperProgram, IsTheOneBesideTheLibraryWhenItWasLoaded) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root can plant files as uid " << kOther;
  }
  TempDir base;
  chmod(base.path().c_str(), 0755);
  const InstallCopy own(base.path() + "/own");
  const std::string other = base.path() + "/other";
  const InstallCopy planted(other);
  const std::string marker = base.path() + "/ran";
  plant(planted.helper, marker);
  for (const std::string &path :
       {other, planted.lib, planted.qxa, planted.helper, planted.lib + "/libqxacs.so.1"}) {
    ASSERT_TRUE(ownAs(path, kOther)) << path << ": " << std::strerror(errno);
  }
  EXPECT_EQ(runHost(base.path() + "/own", other, {"LD_LIBRARY_PATH=lib"}), "a=1\n");
  EXPECT_FALSE(fs::exists(marker)) << "the planted helper ran";
}

struct Refusal {
  const char *what;
  bool asRoot;  // plants files of another user
  // Changes the copy as an attacker could; returns the refusal expected.
  std::function<std::string(const InstallCopy &, const std::string &marker)> plant;
};

const Refusal kRefusals[] = {
    {"the helper writable by others", false,
     [](const InstallCopy &c, const std::string &marker) {
       plant(c.helper, marker);
       chmod(c.helper.c_str(), 0777);
       return c.helper + " is writable by others (mode 0777)";
     }},
    {"the helper writable by its group", false,
     [](const InstallCopy &c, const std::string &marker) {
       plant(c.helper, marker);
       chmod(c.helper.c_str(), 0775);
       return c.helper + " is writable by its group (mode 0775)";
     }},
    {"its directory writable by others", false,
     [](const InstallCopy &c, const std::string &marker) {
       plant(c.helper, marker);
       chmod(c.qxa.c_str(), 0777);
       return c.qxa + " is writable by others (mode 0777)";
     }},
    {"a directory above it writable by others", false,
     [](const InstallCopy &c, const std::string &marker) {
       plant(c.helper, marker);
       chmod(c.lib.c_str(), 0777);
       return c.lib + " is writable by others (mode 0777)";
     }},
    {"the helper of another user", true,
     [](const InstallCopy &c, const std::string &marker) {
       plant(c.helper, marker);
       ownAs(c.helper, kOther);
       return c.helper + " belongs to uid 4242, neither root nor this user";
     }},
    {"its directory of another user", true,
     [](const InstallCopy &c, const std::string &marker) {
       plant(c.helper, marker);
       ownAs(c.qxa, kOther);
       return c.qxa + " belongs to uid 4242, neither root nor this user";
     }},
    {"no helper", false,
     [](const InstallCopy &c, const std::string &) {
       fs::remove(c.helper);
       return "no such file (" + c.helper + ")";
     }},
};

void PrintTo(const Refusal &c, std::ostream *os) { *os << c.what; }

class HelperRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(HelperRefused, FailsTheLoadWithTheReason) {
  const Refusal &c = GetParam();
  if (c.asRoot && geteuid() != 0) {
    GTEST_SKIP() << "only root can plant files as uid " << kOther;
  }
  TempDir base;
  const InstallCopy copy(base.path());
  const std::string marker = base.path() + "/ran";
  const std::string expected = c.plant(copy, marker);
  EXPECT_EQ(runHost(base.path(), base.path(), {"LD_LIBRARY_PATH=" + copy.lib}),
            kRefused + expected + "\n");
  EXPECT_FALSE(fs::exists(marker)) << "the planted helper ran";
}

INSTANTIATE_TEST_SUITE_P(Planted, HelperRefused, ::testing::ValuesIn(kRefusals),
                         qxatest::NameFromWhat());

// What runs is the file that was judged, also when the path names another
// by the time the helper starts.
TEST(HelperProgram, RunsTheFileThatWasJudged) {
#if defined(QXATEST_SANITIZED)
  GTEST_SKIP() << "a sanitized host takes no LD_PRELOAD shim ahead of its runtime";
#endif
  TempDir base;
  const InstallCopy copy(base.path());
  const std::string marker = base.path() + "/ran";
  const std::string swapped = base.path() + "/planted";
  plant(swapped, marker);
  EXPECT_EQ(runHost(base.path(), base.path(),
                    {"LD_LIBRARY_PATH=" + copy.lib, "LD_PRELOAD=" QXATEST_SWAP_SHIM,
                     "SWAP_FROM=" + swapped, "SWAP_TO=" + copy.helper}),
            "a=1\n");
  EXPECT_FALSE(fs::exists(marker)) << "the program put in its place ran";
  EXPECT_FALSE(fs::exists(swapped)) << "the shim swapped nothing";
}

}  // namespace
