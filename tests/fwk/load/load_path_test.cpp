// The file that is loaded is the file that was checked: plugins of one
// file name in different directories each answer as themselves, also when
// one of them can never be unloaded, and no swap of links or directories
// by another user during the loads ever gets that user's copy to answer.
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

using qxatest::ScopedEnv;
using qxatest::TempDir;

const std::string kFixtures = QXADB_FIXTURE_DIR;

// Who answers a load of libNAME.so from the plugin path as it is: the
// first word of its answer, or "" when the load fails. Unloaded again
// unless `keep`.
std::string whoAnswersHere(const std::string &name, FWKLibHandle *keep = nullptr) {
  FWKLibHandle lib{};
  if (FWKLibLoad(&lib, ("lib" + name + ".so").c_str()) != 0) {
    return "";
  }
  using Send = char *(*)(int32_t, char **);
  using Free = void (*)(char *);
  auto send = reinterpret_cast<Send>(FWKLibLinkToExportFN(&lib, (name + "_sendCmd").c_str()));
  auto release = reinterpret_cast<Free>(FWKLibLinkToExportFN(&lib, (name + "_freeData").c_str()));
  std::string who = "(no entry points)";
  if (send != nullptr && release != nullptr) {
    char arg[] = "x";
    char *vector[] = {arg};
    char *answer = send(1, vector);
    who = std::string(answer).substr(0, std::string(answer).find(':'));
    release(answer);
  }
  if (keep != nullptr) {
    *keep = lib;
  } else {
    FWKLibUnLoad(&lib);
  }
  return who;
}

// The same, from `dirs`.
std::string whoAnswers(const std::string &dirs, const std::string &name = "twin",
                       FWKLibHandle *keep = nullptr) {
  const ScopedEnv path("QXA_PLUGIN_PATH", dirs.c_str());
  return whoAnswersHere(name, keep);
}

std::string twinDir(char copy) { return kFixtures + "/twin-" + copy; }

// Closes every descriptor of this process that leads to `dir`: a host
// that closes descriptors it does not know of.
void closeDescriptorsOf(const std::string &dir) {
  const std::string real = std::filesystem::canonical(dir).string();
  std::vector<int> found;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string() == real) {
      found.push_back(std::stoi(entry.path().filename().string()));
    }
  }
  for (const int fd : found) {
    close(fd);
  }
}

class LoadPath : public qxatest::RegistryTest {};

TEST_F(LoadPath, PluginsOfOneNameEachAnswerAsThemselves) {
  EXPECT_EQ(whoAnswers(twinDir('b')), "twin-b");
  EXPECT_EQ(whoAnswers(twinDir('c')), "twin-c");
  EXPECT_EQ(whoAnswers(twinDir('b')), "twin-b");
  // Side by side, with plugins of other names among them.
  FWKLibHandle held[4]{};
  EXPECT_EQ(whoAnswers(twinDir('b'), "twin", &held[0]), "twin-b");
  EXPECT_EQ(whoAnswers(kFixtures, "full", &held[1]), "full");
  EXPECT_EQ(whoAnswers(twinDir('c'), "twin", &held[2]), "twin-c");
  EXPECT_EQ(whoAnswers(kFixtures, "second", &held[3]), "second");
  EXPECT_EQ(whoAnswers(twinDir('b')), "twin-b") << "a second load of a mapped file";
  for (FWKLibHandle &lib : held) {
    FWKLibUnLoad(&lib);
  }
}

// A library that cannot be unloaded keeps the name the loader was given
// for it; a later load of another file must never be given that name.
TEST_F(LoadPath, ALibraryThatStaysMappedIsNeverHandedBackForAnotherFile) {
  EXPECT_EQ(whoAnswers(twinDir('a')), "twin-a");
  EXPECT_EQ(whoAnswers(twinDir('b')), "twin-b");
  EXPECT_EQ(whoAnswers(twinDir('a')), "twin-a");
  // The descriptor number that named twin-a, closed behind the framework's
  // back, comes back for the next directory opened.
  closeDescriptorsOf(twinDir('a'));
  EXPECT_EQ(whoAnswers(twinDir('c')), "twin-c");
  EXPECT_EQ(whoAnswers(twinDir('b')), "twin-b");
}

// Threads loading and unloading at once, some of them the same file: each
// load answers as the plugin it named.
TEST_F(LoadPath, ThreadsLoadingAtOnceEachGetTheirOwnPlugin) {
  const ScopedEnv path("QXA_PLUGIN_PATH", (kFixtures + ":" + twinDir('b')).c_str());
  const std::vector<std::pair<std::string, std::string>> plugins = {
      {"full", "full"}, {"full", "full"}, {"second", "second"}, {"twin", "twin-b"}};
  std::vector<int> wrong(plugins.size(), 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < plugins.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        wrong[t] += whoAnswersHere(plugins[t].first) == plugins[t].second ? 0 : 1;
      }
    });
  }
  for (std::thread &thread : threads) {
    thread.join();
  }
  for (size_t t = 0; t < plugins.size(); ++t) {
    EXPECT_EQ(wrong[t], 0) << plugins[t].first;
  }
}

// A file the host itself loaded by its path gets the framework's name as
// a second name; that one too must never come back for another file.
TEST_F(LoadPath, AFileTheHostHoldsIsNeverHandedBackForAnotherFile) {
  void *host = dlopen((twinDir('b') + "/libtwin.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(host, nullptr) << dlerror();
  EXPECT_EQ(whoAnswers(twinDir('b')), "twin-b");
  EXPECT_EQ(whoAnswers(twinDir('c')), "twin-c");
  dlclose(host);
  EXPECT_EQ(whoAnswers(twinDir('c')), "twin-c");
  EXPECT_EQ(whoAnswers(twinDir('b')), "twin-b");
}

// The entry is looked at again once the file is mapped: one replaced in
// between (here by the plugin's own constructor) was not the file checked.
TEST_F(LoadPath, AFileReplacedWhileItIsLoadedFailsTheLoad) {
  TempDir dir;
  std::filesystem::copy_file(kFixtures + "/libselfswap.so", dir.path() + "/libselfswap.so");
  std::filesystem::copy_file(kFixtures + "/libselfswap.so", dir.path() + "/libselfswap.so.next");
  const ScopedEnv path("QXA_PLUGIN_PATH", dir.path().c_str());
  FWKLibHandle lib{};
  EXPECT_NE(FWKLibLoad(&lib, "libselfswap.so"), 0);
  EXPECT_EQ(lib.pHandle, nullptr);
  EXPECT_EQ(
      std::string(FWKGetLastReason()),
      "libselfswap.so: " + dir.path() + "/libselfswap.so: replaced while it was being loaded");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/libselfswap.so.next")) << "not replaced";
}

// A plugin's $ORIGIN is the directory that really holds it (after links):
// a library beside it is found there.
TEST_F(LoadPath, DependenciesBesideThePluginResolveThroughOrigin) {
  TempDir top;
  const std::string real = top.path() + "/real";
  const std::string search = top.path() + "/search";
  std::filesystem::create_directory(real);
  std::filesystem::create_directory(search);
  for (const char *file : {"liborigin.so", "libfixture_origin_dep.so"}) {
    std::filesystem::copy_file(kFixtures + "/" + file, real + "/" + file);
  }
  std::filesystem::create_symlink("../real/liborigin.so", search + "/liborigin.so");
  EXPECT_EQ(whoAnswers(real, "origin"), "origin-dep") << FWKGetLastReason();
  EXPECT_EQ(whoAnswers(search, "origin"), "origin-dep") << FWKGetLastReason();
}

// Out of descriptors, a plugin in the search directories cannot be looked
// at; that is no sign it is not there. Named as a library the process has
// loaded already (which the loader's own search hands back without opening
// anything), it would otherwise come back as that library.
TEST_F(LoadPath, OutOfDescriptorsAPluginFailsTheLoadAndIsNotSearchedFurther) {
  TempDir dir;
  const std::string name = "libc.so.6";
  std::filesystem::copy_file(twinDir('b') + "/libtwin.so", dir.path() + "/" + name);
  const ScopedEnv path("QXA_PLUGIN_PATH", dir.path().c_str());
  for (const int spare : {0, 1}) {
    FWKLibHandle lib{};
    int failed = 0;
    {
      const qxatest::DescriptorsExhausted exhausted(spare);
      failed = FWKLibLoad(&lib, name.c_str());
    }
    EXPECT_NE(failed, 0) << spare << " descriptor(s) free: loaded " << qxatest::hex(lib.pHandle);
    EXPECT_EQ(std::string(FWKGetLastReason()),
              name + ": " + dir.path() + "/" + name +
                  ": could not be opened or looked at (out of descriptors or memory?)")
        << spare << " descriptor(s) free";
    FWKLibUnLoad(&lib);
  }
}

// The plugin path as getenv reads it, whatever shape the environment has:
// the first entry of the name answers, and an entry that only begins like
// it (no '=', a longer name, the prefix alone) is none of it.
TEST_F(LoadPath, ThePluginPathIsReadAsGetenvReadsIt) {
  const std::string b = "QXA_PLUGIN_PATH=" + twinDir('b');
  const std::string c = "QXA_PLUGIN_PATH=" + twinDir('c');
  const std::string longer = "QXA_PLUGIN_PATHS=" + twinDir('c');
  struct Row {
    const char *what;
    std::vector<std::string> entries;
    const char *who;
  };
  const Row rows[] = {
      {"the first of two entries", {b, c}, "twin-b"},
      {"odd entries before it", {"QXA_", "QXA", "Q", "", "QXA_PLUGIN_PATH", longer, b}, "twin-b"},
      {"an entry of the name without '='", {"QXA_PLUGIN_PATH", c}, "twin-c"},
      {"an empty value first", {"QXA_PLUGIN_PATH=", b}, ""},
      {"a longer name only", {longer}, ""},
      {"an empty environment", {}, ""},
  };
  char **const saved = environ;
  for (const Row &row : rows) {
    std::vector<std::string> copies = row.entries;
    std::vector<char *> env;
    for (std::string &entry : copies) {
      env.push_back(entry.data());
    }
    env.push_back(nullptr);
    environ = env.data();
    const char *byGetenv = std::getenv("QXA_PLUGIN_PATH");
    const std::string seen = byGetenv != nullptr ? byGetenv : "(unset)";
    const std::string who = whoAnswersHere("twin");
    environ = saved;
    EXPECT_EQ(who, row.who) << row.what << "; getenv reads " << seen;
  }
  environ = nullptr;
  EXPECT_EQ(whoAnswersHere("twin"), "") << "environ is null";
  environ = saved;
}

// Without /proc the checked file cannot be reached through its descriptor;
// the load fails and says so rather than load by the path again.
TEST_F(LoadPath, WithoutProcTheLoadFailsAndSaysSo) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to hide /proc in a mount namespace of its own";
  }
  const qxatest::ChildOutcome child = qxatest::runInChild([](int out) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
      _exit(77);
    }
    const std::string who = whoAnswers(twinDir('b'));
    const std::string reason = FWKGetLastReason();
    (void)!write(out, reason.data(), reason.size());
    _exit(who.empty() ? 0 : 1);
  });
  const std::string &reason = child.text;
  const int status = child.status;
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << "cannot make a mount namespace here";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "loaded without /proc";
  EXPECT_EQ(reason, "libtwin.so: " + twinDir('b') +
                        "/libtwin.so: cannot be loaded through the descriptor of its directory: "
                        "/proc/self/fd is not there (is /proc mounted?)");
}

// ---- another user swapping what the path leads to during the loads ----

constexpr uid_t kOtherUser = 4242;
constexpr int kLoads = 1500;

void copyTwin(char copy, const std::string &dir, uid_t owner) {
  const std::string file = dir + "/libtwin.so";
  std::filesystem::copy_file(twinDir(copy) + "/libtwin.so", file);
  if (owner != 0) {
    (void)!chown(file.c_str(), owner, owner);
  }
}

void makeDir(const std::string &dir, mode_t mode, uid_t owner = 0) {
  std::filesystem::create_directory(dir);
  (void)!chmod(dir.c_str(), mode);
  if (owner != 0) {
    (void)!chown(dir.c_str(), owner, owner);
  }
}

// Points the link `link` at `target` in one rename, as its owner would.
void repoint(const std::string &link, const std::string &target) {
  const std::string spare = link + ".new";
  (void)unlink(spare.c_str());
  if (symlink(target.c_str(), spare.c_str()) == 0) {
    (void)rename(spare.c_str(), link.c_str());
  }
}

struct RaceCase {
  const char *what;
  // Builds the tree under `top` (0755, root's); the search directory.
  std::function<std::string(const std::string &top)> build;
  // One swap, run over and over as the other user.
  std::function<void(const std::string &top, bool flip)> swap;
  bool realLoads;  // the sound copy still loads meanwhile
};

void PrintTo(const RaceCase &c, std::ostream *os) { *os << c.what; }

// As the other user, swaps until it is killed.
[[noreturn]] void swapAsTheOtherUser(const RaceCase &c, const std::string &top) {
  if (setgroups(0, nullptr) != 0 || setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
      setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
    _exit(3);
  }
  if (access(top.c_str(), X_OK) != 0) {
    _exit(4);  // the temporary directory's parents shut the other user out
  }
  for (bool flip = false;; flip = !flip) {
    c.swap(top, flip);
  }
}

class LoadRace : public qxatest::RegistryTest, public ::testing::WithParamInterface<RaceCase> {};

TEST_P(LoadRace, NotOneCallAnswersFromTheOtherUsersCopy) {
  const RaceCase &c = GetParam();
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to play another user (uid " << kOtherUser << ") that swaps";
  }
  TempDir top;
  ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
  const std::string search = c.build(top.path());
  qxatest::BackgroundChild swapper([&] { swapAsTheOtherUser(c, top.path()); });
  ASSERT_TRUE(swapper.started());
  int real = 0;
  int other = 0;
  int refused = 0;
  for (int i = 0; i < kLoads; ++i) {
    const std::string who = whoAnswers(search);
    real += who == "twin-b" ? 1 : 0;
    other += who == "twin-c" ? 1 : 0;
    refused += who.empty() ? 1 : 0;
  }
  const int status = swapper.stop();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 4) {
    GTEST_SKIP() << "uid " << kOtherUser << " cannot reach " << top.path();
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << "the swapper did not run: status " << status;
  EXPECT_EQ(other, 0) << real << " answers from the sound copy, " << refused << " refused";
  EXPECT_EQ(real + other + refused, kLoads) << "every load answered by one of the two or refused";
  if (c.realLoads) {
    EXPECT_GT(real, 0) << "the sound copy never loaded";
    EXPECT_GT(refused, 0) << "no load met a swap: the test shows nothing";
  } else {
    EXPECT_EQ(real, 0) << "loaded through a link another user may repoint";
  }
}

const RaceCase kRaceCases[] = {
    {"a link on the way, in a directory anyone may write, repointed",
     [](const std::string &top) {
       makeDir(top + "/search", 0755);
       makeDir(top + "/hops", 0777);
       makeDir(top + "/real", 0755);
       makeDir(top + "/evil", 0755, kOtherUser);
       copyTwin('b', top + "/real", 0);
       copyTwin('c', top + "/evil", kOtherUser);
       std::filesystem::create_symlink("../real", top + "/hops/x");
       (void)!lchown((top + "/hops/x").c_str(), kOtherUser, kOtherUser);
       std::filesystem::create_symlink("../hops/x/libtwin.so", top + "/search/libtwin.so");
       return top + "/search";
     },
     [](const std::string &top, bool flip) {
       repoint(top + "/hops/x", flip ? "../evil" : "../real");
     },
     false},
    {"a sound directory in a directory anyone may write, swapped with the other user's",
     [](const std::string &top) {
       makeDir(top + "/open", 0777);
       makeDir(top + "/open/plugins", 0755);
       makeDir(top + "/open/evil", 0755, kOtherUser);
       copyTwin('b', top + "/open/plugins", 0);
       copyTwin('c', top + "/open/evil", kOtherUser);
       return top + "/open/plugins";
     },
     [](const std::string &top, bool) {
       (void)syscall(SYS_renameat2, AT_FDCWD, (top + "/open/plugins").c_str(), AT_FDCWD,
                     (top + "/open/evil").c_str(), 2 /* RENAME_EXCHANGE */);
     },
     true},
    {"the other user's own link in a sticky directory, repointed",
     [](const std::string &top) {
       makeDir(top + "/shared", 01777);
       makeDir(top + "/real", 0755);
       makeDir(top + "/evil", 0755, kOtherUser);
       copyTwin('b', top + "/real", 0);
       copyTwin('c', top + "/evil", kOtherUser);
       std::filesystem::create_symlink("../real/libtwin.so", top + "/shared/libtwin.so");
       (void)!lchown((top + "/shared/libtwin.so").c_str(), kOtherUser, kOtherUser);
       return top + "/shared";
     },
     [](const std::string &top, bool flip) {
       repoint(top + "/shared/libtwin.so", flip ? "../evil/libtwin.so" : "../real/libtwin.so");
     },
     false},
};

INSTANTIATE_TEST_SUITE_P(Attacks, LoadRace, ::testing::ValuesIn(kRaceCases),
                         [](const auto &info) { return "attack" + std::to_string(info.index); });

}  // namespace
