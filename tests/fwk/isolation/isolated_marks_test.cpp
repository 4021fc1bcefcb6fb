// The marks of isolated plugins are never lost: a file that could hold
// one but cannot be read, or is refused, fails the load; a drop-in
// directory that others may write is refused as a whole; and the marks
// are read under every section by which the installation check finds
// the plugin.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "file_faults.h"
#include "test_support.h"

namespace {

using qxatest::children;
using qxatest::Config;
using qxatest::reason;
using qxatest::ScopedEnv;
namespace faults = qxatest::file_faults;

// What a load of the fixture "full" came to.
enum class Ran { kNotLoaded, kInProcess, kIsolated };

const char *nameOf(Ran ran) {
  switch (ran) {
    case Ran::kNotLoaded:
      return "not loaded";
    case Ran::kInProcess:
      return "in process";
    case Ran::kIsolated:
      return "isolated";
  }
  return "?";
}

class Marks : public qxatest::RegistryTest {
 protected:
  void TearDown() override {
    faults::disarm();
    RegistryTest::TearDown();
  }
  // Loads `name` as a plugin, with the installation check as it stands,
  // and unloads it again.
  static Ran load(const char *name) {
    const size_t before = children().size();
    auto *node = static_cast<DBSupLoadedNode *>(DBSupNodeLoad(DBSUP_NODE_TYPE_PLUGIN, name));
    if (node == nullptr) {
      EXPECT_FALSE(qxatest::isMapped("libfull.so")) << "a failed load left the plugin mapped";
      return Ran::kNotLoaded;
    }
    const Ran ran = children().size() > before ? Ran::kIsolated : Ran::kInProcess;
    DBSupNodeUnload(node);
    return ran;
  }
};

// A configuration directory whose provider file names "full", with a
// drop-in directory of one file; the mark is in one of them.
struct MarkedConfig {
  explicit MarkedConfig(bool markInDropIn)
      : config(markInDropIn ? "[full]\napp=full\n" : "[full]\napp=full\nisolated=1\n") {
    std::filesystem::create_directory(dropIns());
    config.dir().write("qxprv32.d/50-full.ini",
                       markInDropIn ? "[full]\nisolated=1\n" : "[full]\nversion=1\n");
  }
  std::string dropIns() const { return config.dir().path() + "/qxprv32.d"; }
  Config config;
};

struct FaultCase {
  const char *what;
  faults::Step step;
  const char *name;  // the last component that fails
  int error;
  bool markInDropIn;
  const char *said;  // what the reason says of it
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.what; }

class UnreadableMarks : public Marks, public ::testing::WithParamInterface<FaultCase> {};

// The fault fails the load, with the file and why; without it, the same
// files run the plugin isolated.
TEST_P(UnreadableMarks, FailTheLoadAndNeverRunItInProcess) {
  const FaultCase &c = GetParam();
  const MarkedConfig setup(c.markInDropIn);
  ScopedEnv bypass(qxatest::kBypass, "");
  faults::arm(c.step, c.name, c.error);
  EXPECT_STREQ(nameOf(load("full")), nameOf(Ran::kNotLoaded));
  EXPECT_EQ(faults::failed(), 1) << "the fault was met";
  faults::disarm();
  const std::string said = reason();
  EXPECT_NE(said.find("libfull.so: not loaded: the marks that say whether it runs isolated "
                      "cannot be read: "),
            std::string::npos)
      << said;
  EXPECT_NE(said.find(c.name), std::string::npos) << said;
  EXPECT_NE(said.find(c.said), std::string::npos) << said;
  EXPECT_STREQ(nameOf(load("full")), nameOf(Ran::kIsolated)) << reason();
}

INSTANTIATE_TEST_SUITE_P(
    EachMarksFile, UnreadableMarks,
    ::testing::Values(FaultCase{"provider file out of descriptors", faults::Step::kOpen,
                                "qxprv32.ini", EMFILE, false, "could not be opened or looked at"},
                      FaultCase{"provider file out of memory", faults::Step::kOpen, "qxprv32.ini",
                                ENOMEM, false, "could not be opened or looked at"},
                      FaultCase{"provider file read error", faults::Step::kRead, "qxprv32.ini", EIO,
                                false, "cannot read: Input/output error"},
                      FaultCase{"drop-in directory out of descriptors", faults::Step::kOpen,
                                "qxprv32.d", EMFILE, true, "could not be opened or looked at"},
                      FaultCase{"drop-in directory list error", faults::Step::kList, "qxprv32.d",
                                EIO, true, "cannot read: Input/output error"},
                      FaultCase{"drop-in file out of descriptors", faults::Step::kOpen,
                                "50-full.ini", EMFILE, true, "could not be opened or looked at"},
                      FaultCase{"drop-in file read error", faults::Step::kRead, "50-full.ini", EIO,
                                true, "cannot read: Input/output error"}),
    qxatest::NameFromWhat());

// A provider file read before, answered from what was kept of it, holds
// no mark where a drop-in directory lies beside it: that directory is
// still listed, and failing to fails the load. (A drop-in file read
// before and still in place is not opened again: its marks are known.)
TEST_F(Marks, FailClosedAlsoForAProviderFileReadBefore) {
  const MarkedConfig setup(true);
  ScopedEnv bypass(qxatest::kBypass, "");
  const qxatest::SettledFiles settled(setup.config.dir().path());
  ASSERT_STREQ(nameOf(load("full")), nameOf(Ran::kIsolated)) << reason();
  for (const faults::Step step : {faults::Step::kOpen, faults::Step::kList}) {
    faults::arm(step, "qxprv32.d", step == faults::Step::kOpen ? EMFILE : EIO);
    EXPECT_STREQ(nameOf(load("full")), nameOf(Ran::kNotLoaded));
    EXPECT_EQ(faults::failed(), 1);
    faults::disarm();
  }
  EXPECT_STREQ(nameOf(load("full")), nameOf(Ran::kIsolated)) << reason();
}

// A file refused by the owner, mode or link rules holds a mark no one can
// read: the load fails, naming it, whichever file the mark is in.
TEST_F(Marks, ARefusedMarksFileFailsTheLoad) {
  struct Case {
    const char *what;
    bool rootOnly;
    std::function<std::string(const std::string &dir)> refuse;  // returns the refusal's words
  } cases[] = {
      {"a drop-in file writable by others", false,
       [](const std::string &dir) {
         (void)chmod((dir + "/qxprv32.d/50-full.ini").c_str(), 0666);
         return dir + "/qxprv32.d/50-full.ini is writable by others (mode 0666)";
       }},
      {"a provider file writable by its group", false,
       [](const std::string &dir) {
         (void)chmod((dir + "/qxprv32.ini").c_str(), 0664);
         return dir + "/qxprv32.ini is writable by its group (mode 0664)";
       }},
      {"a drop-in link that leads to nothing", false,
       [](const std::string &dir) {
         (void)symlink("nowhere.ini", (dir + "/qxprv32.d/40-gone.ini").c_str());
         return std::string("a symbolic link on the way leads to nothing");
       }},
      {"a drop-in file of another user", true,
       [](const std::string &dir) {
         (void)chown((dir + "/qxprv32.d/50-full.ini").c_str(), 4242, 4242);
         return dir + "/qxprv32.d/50-full.ini belongs to uid 4242, neither root nor this user";
       }},
  };
  for (const Case &c : cases) {
    if (c.rootOnly && geteuid() != 0) {
      std::cout << "skipped: " << c.what << ": only root can give a file to another user\n";
      continue;
    }
    const MarkedConfig setup(true);
    ScopedEnv bypass(qxatest::kBypass, "");
    const std::string words = c.refuse(setup.config.dir().path());
    EXPECT_STREQ(nameOf(load("full")), nameOf(Ran::kNotLoaded)) << c.what;
    EXPECT_NE(reason().find("not loaded: the marks that say whether it runs isolated cannot be "
                            "read: "),
              std::string::npos)
        << c.what << ": " << reason();
    EXPECT_NE(reason().find(words), std::string::npos) << c.what << ": " << reason();
  }
}

// A host of another user cannot open root's 0600 drop-in file or list
// a 0700 drop-in directory: what it cannot read may hold a mark, so its
// load fails naming the file, and never goes on in process. Each case
// runs in a child process, as that user.
TEST_F(Marks, AFileTheHostMayNotReadFailsTheLoad) {
  constexpr uid_t kOther = 4242;
  struct Case {
    const char *what;
    const char *path;  // below the configuration directory
    mode_t mode;
  } cases[] = {
      {"a drop-in file of root's alone", "qxprv32.d/50-full.ini", 0600},
      {"a drop-in directory of root's alone", "qxprv32.d", 0700},
  };
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to play uid " << kOther;
  }
  for (const Case &c : cases) {
    const MarkedConfig setup(true);
    ScopedEnv bypass(qxatest::kBypass, "");
    const std::string dir = setup.config.dir().path();
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const std::string path = dir + "/" + c.path;
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    const qxatest::ChildOutcome child = qxatest::runInChild([](int out) {
      if (setresgid(kOther, kOther, kOther) != 0 || setresuid(kOther, kOther, kOther) != 0) {
        _exit(3);
      }
      const std::string ran = nameOf(load("full"));
      const std::string said = ran + ": " + reason();
      (void)!write(out, said.data(), said.size());
    });
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
    EXPECT_EQ(child.text,
              std::string(nameOf(Ran::kNotLoaded)) +
                  ": libfull.so: not loaded: the marks that say whether it runs isolated cannot "
                  "be read: " +
                  path + ": cannot read: Permission denied")
        << c.what;
  }
}

struct DirCase {
  const char *what;
  mode_t mode;
  bool hardLinked;  // the drop-in file has a second link in the directory
  const char *modeText;
};

void PrintTo(const DirCase &c, std::ostream *os) { *os << c.what; }

class DropInDirectory : public Marks, public ::testing::WithParamInterface<DirCase> {};

// Anyone may add a file to it, or link one of root's there: its files
// are not read, and a load, which needs their marks, fails naming it.
TEST_P(DropInDirectory, ThatOthersMayWriteIsRefusedAsAWhole) {
  const DirCase &c = GetParam();
  const MarkedConfig setup(true);
  ScopedEnv bypass(qxatest::kBypass, "");
  const std::string dir = setup.dropIns();
  if (c.hardLinked) {
    ASSERT_EQ(link((dir + "/50-full.ini").c_str(), (dir + "/60-other.ini").c_str()), 0);
  }
  ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
  EXPECT_STREQ(nameOf(load("full")), nameOf(Ran::kNotLoaded));
  EXPECT_EQ(reason(),
            "libfull.so: not loaded: the marks that say whether it runs isolated cannot "
            "be read: " +
                dir + ": refused: " + dir + " is writable by " + c.modeText);
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  EXPECT_STREQ(nameOf(load("full")), nameOf(Ran::kIsolated)) << reason();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DropInDirectory,
    ::testing::Values(DirCase{"sticky and writable by all", 01777, false, "others (mode 1777)"},
                      DirCase{"sticky, a hard-linked drop-in", 01777, true, "others (mode 1777)"},
                      DirCase{"writable by all", 0777, false, "others (mode 0777)"},
                      DirCase{"sticky and writable by its group", 01775, false,
                              "its group (mode 1775)"}),
    qxatest::NameFromWhat());

// The installation check finds [Full] for "Full", whose file is
// libfull.so: the marks of [Full] are that plugin's, and so is "FULL" in
// QXA_ISOLATE. Sections that lead to another file are not.
TEST_F(Marks, AreReadUnderEverySectionTheInstallationCheckFinds) {
  struct Case {
    const char *ini;
    const char *isolate;
    const char *name;
    Ran ran;
  } cases[] = {
      {"[Full]\napp=full\nisolated=1\n", nullptr, "Full", Ran::kIsolated},
      {"[FULL]\napp=full\n[full]\napp=full\nisolated=yes\n", nullptr, "FULL", Ran::kIsolated},
      {"[full]\napp=full\n[fUll]\nisolated=1\n", nullptr, "full", Ran::kIsolated},
      {"[Full]\napp=full\n", "FULL", "Full", Ran::kIsolated},
      {"[full]\napp=full\n[full2]\nisolated=1\n[ful]\nisolated=1\n[full.]\nisolated=1\n", nullptr,
       "full", Ran::kInProcess},
      {"[full]\napp=full\n", "ful,full2", "full", Ran::kInProcess},
      {"[full]\napp=full\nisolated=0\nisolated=1\n", nullptr, "full", Ran::kIsolated},
      {"[full]\napp=full\nisolated=no\n[full]\nisolated=1\n", nullptr, "full", Ran::kIsolated},
  };
  for (const Case &c : cases) {
    const Config config(c.ini);
    ScopedEnv isolate("QXA_ISOLATE", c.isolate);
    EXPECT_STREQ(nameOf(load(c.name)), nameOf(c.ran))
        << c.ini << " QXA_ISOLATE=" << (c.isolate != nullptr ? c.isolate : "(unset)") << " "
        << reason();
  }
}

// The same from a provider file read before, answered from its index
// alone (no drop-in directory beside it): the second load asks no walk.
// A mark after a "no" for the same key counts there too.
TEST_F(Marks, UnderAnotherSpellingAlsoFromAProviderFileReadBefore) {
  const Config config(
      "[Full]\napp=full\nisolated_deadline=5\n[fuLL]\nisolated=off\n[fuLL]\nisolated=on\n");
  const qxatest::SettledFiles settled(config.dir().path());
  for (int i = 0; i < 2; ++i) {
    EXPECT_STREQ(nameOf(load("Full")), nameOf(Ran::kIsolated)) << "load " << i << " " << reason();
  }
}

}  // namespace

// A deadline that reads as no number of seconds fails the load, naming the
// value and its file; a sound one runs the plugin isolated.
TEST_F(Marks, ADeadlineThatIsNoNumberOfSecondsFailsTheLoad) {
  struct Case {
    const char *value;
    Ran ran;
  } cases[] = {
      {"soon", Ran::kNotLoaded}, {"0", Ran::kNotLoaded},   {"-1", Ran::kNotLoaded},
      {"5s", Ran::kNotLoaded},   {"1e6", Ran::kNotLoaded}, {"nan", Ran::kNotLoaded},
      {"0.25", Ran::kIsolated},  {"30", Ran::kIsolated},
  };
  for (const Case &c : cases) {
    const Config config(std::string("[full]\napp=full\nisolated=1\nisolated_deadline=") + c.value +
                        "\n");
    ScopedEnv bypass(qxatest::kBypass, "");
    EXPECT_STREQ(nameOf(load("full")), nameOf(c.ran)) << c.value << ": " << reason();
    if (c.ran == Ran::kNotLoaded) {
      EXPECT_NE(reason().find(std::string("libfull.so: not loaded: isolated_deadline=") + c.value +
                              " in " + config.dir().path() +
                              "/qxprv32.ini is not a number of "
                              "seconds above 0 and below 1000000"),
                std::string::npos)
          << c.value << ": " << reason();
    }
  }
}
