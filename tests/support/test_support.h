// Helpers shared by the test programs: a fresh registry per test, a
// temporary configuration directory, settings, and readable views of the
// framework-call log and the fixture log.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cctype>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "processes.h"
#include "qxadb.h"
#include "recorder.h"

namespace qxatest {

// Sets (or, with null, unsets) one environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  std::string name_;
  bool had_;
  std::string old_;
};

// The setting under which every plugin counts as installed.
inline constexpr const char *kBypass = "MNF_BYPASS_PLUGIN_INSTALL_CHECK";

// Every plugin counts as installed for a scope.
class Bypass : public ScopedEnv {
 public:
  Bypass() : ScopedEnv(kBypass, "") {}
};

// A temporary directory, removed with its files at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string write(const std::string &name, const std::string &content) const;

 private:
  std::string path_;
};

// The files and directories below `dir`, and `dir` itself, made old
// enough to be remembered as files read before, as installed files are,
// with no wait: their modification times a second back (so that a change
// made at once still shows in them), and the recording build's clock a
// second ahead for the scope (a change time cannot be set back).
class SettledFiles {
 public:
  explicit SettledFiles(const std::string &dir);
  ~SettledFiles();
  SettledFiles(const SettledFiles &) = delete;
  SettledFiles &operator=(const SettledFiles &) = delete;
};

// Ends the process with a clear message when its scope has not ended
// within `seconds`: a test of code that could hang fails instead of
// holding up the run.
class Watchdog {
 public:
  Watchdog(std::string what, int seconds);
  ~Watchdog();
  Watchdog(const Watchdog &) = delete;
  Watchdog &operator=(const Watchdog &) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Every descriptor but `spare` of a lowered limit taken for a scope: what
// a host out of descriptors meets.
class DescriptorsExhausted {
 public:
  explicit DescriptorsExhausted(int spare);
  ~DescriptorsExhausted();
  DescriptorsExhausted(const DescriptorsExhausted &) = delete;
  DescriptorsExhausted &operator=(const DescriptorsExhausted &) = delete;

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

// A configuration directory holding `qxprv32.ini`, made current through
// QXA_CONFIG_DIR, with MNF_BYPASS_PLUGIN_INSTALL_CHECK unset.
class Config {
 public:
  explicit Config(const std::string &providerIni);
  const TempDir &dir() const { return dir_; }

 private:
  TempDir dir_;
  ScopedEnv configDir_;
  ScopedEnv bypass_;
};

// "[a]\napp=a\n[b]\napp=b\n" for the names given.
std::string providerIniFor(std::initializer_list<const char *> names);

// The thread's reason, as FWKGetLastReason gives it.
std::string reason();

// What the node answers to the arguments, its answer handed back; "(null)"
// for none.
std::string send(void *node, std::vector<std::string> arguments);

// Each test starts and ends with an empty registry and no plugin loaded.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// The logged framework calls among `only` (all when empty), as
// "FWKName text" (text omitted when empty).
std::vector<std::string> calls(std::initializer_list<qxacs::Call> only = {});
std::vector<std::string> fixtureLog();
void clearFixtureLog();
std::string hex(const void *p);

// Whether the process has a shared object mapped whose file name is `name`.
bool isMapped(const std::string &fileName);

// The registered nodes, head first; none without a registry.
std::vector<DBSupLoadedNode *> registeredNodes();

// Logs framework calls for a scope: clears the log and faults at the
// start, stops logging at the end or at stop(); restart() begins anew.
class Recording {
 public:
  Recording() { qxacs::rec::start(); }
  ~Recording() { qxacs::rec::stop(); }
  Recording(const Recording &) = delete;
  Recording &operator=(const Recording &) = delete;
  void stop() { qxacs::rec::stop(); }
  void restart() { qxacs::rec::start(); }
};

// How a fault sweep fails the calls that can fail: the k-th of them only,
// or the k-th and every one after (so that a cleanup path meets a second
// failure). With `call` given, only the k-th call of that function fails.
struct SweepPlan {
  enum Mode { kOnlyKth, kFromKthOn } mode = kOnlyKth;
  std::optional<qxacs::Call> call;
};

// One run of a sweep that met a fault.
struct FaultedRun {
  int k;
  bool ok;                                // what the run returned
  std::vector<qxacs::rec::Event> faults;  // the calls that failed, in order
  std::string where;                      // "k=3 fault in FWKAllocMem"
};

// Runs `run` for k = 1, 2, ... under `plan` until a run meets no fault,
// calling `check` after each run that met one. Returns the number of
// faulted runs; the run without a fault must succeed.
int sweepFaults(const SweepPlan &plan, const std::function<bool()> &run,
                const std::function<void(const FaultedRun &)> &check);

// A GoogleTest parameter name from a case's description.
std::string testName(std::string what);
struct NameFromWhat {
  template <class Info>
  std::string operator()(const Info &info) const {
    return testName(info.param.what);
  }
};

// Whether `condition` came true within `bound`, looked at every
// millisecond: a wait on what a fixture or a process does, never a guess
// at how long it takes.
bool waitUntil(const std::function<bool()> &condition, int boundMs);

}  // namespace qxatest
