/*
 * Gives tests scoped changes to their surroundings and readable views of what happened. The scope
 * classes change the environment, files, descriptors or clock in their constructors and undo it in
 * their destructors, so nested ones must end in reverse order. RegistryTest detaches and attaches
 * the registry around each test. sweepFaults drives the recorder: it arms one fault plan per run,
 * reads back which calls failed and stops at the first run that met none.
 */
#include "test_support.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "fixture_log.h"

namespace qxatest {

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name) {
  const char *old = std::getenv(name);
  had_ = old != nullptr;
  if (had_) {
    // Copied before setenv, which may invalidate the pointer from getenv. had_ keeps a variable
    // set to an empty string apart from an unset one.
    old_ = old;
  }
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qxadb-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
  }
  // mkdtemp has replaced the X's in place, so the pattern now holds the real path.
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code form keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(path_, ignored);
}

DescriptorsExhausted::DescriptorsExhausted(int spare) {
  (void)getrlimit(RLIMIT_NOFILE, &saved_);
  rlimit low = saved_;
  // Only the soft limit is lowered, so the destructor can raise it again without privilege.
  low.rlim_cur = 64;
  (void)setrlimit(RLIMIT_NOFILE, &low);
  // dup takes the lowest free number until the limit stops it. With 0 to 2 open and spare 2, it
  // holds 3 to 63, then gives back 63 and 62. Standard input must be open, or nothing is taken.
  for (int fd = dup(STDIN_FILENO); fd >= 0; fd = dup(STDIN_FILENO)) {
    held_.push_back(fd);
  }
  for (int i = 0; i < spare && !held_.empty(); ++i) {
    close(held_.back());
    held_.pop_back();
  }
}

DescriptorsExhausted::~DescriptorsExhausted() {
  for (const int fd : held_) {
    close(fd);
  }
  (void)setrlimit(RLIMIT_NOFILE, &saved_);
}

namespace {
constexpr long long kSecond = 1'000'000'000;
}  // namespace

SettledFiles::SettledFiles(const std::string &dir) {
  timespec back{};
  clock_gettime(CLOCK_REALTIME, &back);
  back.tv_sec -= 1;
  const timespec times[2] = {back, back};
  const auto settle = [&](const std::filesystem::path &path) {
    // For a symbolic link this sets the link's own times, leaving its target alone.
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  settle(dir);
  for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
    settle(entry.path());
  }
  qxacs::rec::setClockAhead(kSecond);
}

// Sets 0 rather than an earlier offset, so these scopes do not nest.
SettledFiles::~SettledFiles() { qxacs::rec::setClockAhead(0); }

std::string reason() { return FWKGetLastReason(); }

std::string send(void *node, std::vector<std::string> arguments) {
  std::vector<astring *> vector;
  // The pointers lead into the by-value strings, which outlive the call and may be written to.
  for (auto &a : arguments) {
    vector.push_back(a.data());
  }
  astring *answer = DBSupCallNodeSend(node, static_cast<int32_t>(vector.size()), vector.data());
  std::string text = answer != nullptr ? answer : "(null)";
  DBSupCallNodeFree(node, answer);
  return text;
}

std::string TempDir::write(const std::string &name, const std::string &content) const {
  const std::string file = path_ + "/" + name;
  // The temporary stream closes at the end of the statement, so the content is flushed before the
  // path is returned.
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

struct Watchdog::State {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread thread;
};

Watchdog::Watchdog(std::string what, int seconds) : state_(std::make_unique<State>()) {
  state_->thread = std::thread([state = state_.get(), what = std::move(what), seconds] {
    std::unique_lock<std::mutex> lock(state->mutex);
    // The predicate covers false wake-ups and a scope that ends before the thread starts waiting.
    if (!state->done.wait_for(lock, std::chrono::seconds(seconds),
                              [state] { return state->finished; })) {
      std::fprintf(stderr, "\nwatchdog: %s did not finish within %d s: FAILED\n", what.c_str(),
                   seconds);
      std::fflush(stderr);
      // Skips exit handlers and static destructors, which could hang on whatever is stuck.
      std::_Exit(124);
    }
  });
}

Watchdog::~Watchdog() {
  {
    // Setting the flag under the lock means the wake-up cannot slip between the thread's check and
    // its sleep. The lock is released before join, because the thread needs it to return from its
    // wait.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->finished = true;
  }
  state_->done.notify_one();
  state_->thread.join();
}

Config::Config(const std::string &providerIni)
    : configDir_("QXA_CONFIG_DIR", dir_.path().c_str()), bypass_(kBypass, nullptr) {
  dir_.write("qxprv32.ini", providerIni);
}

std::string providerIniFor(std::initializer_list<const char *> names) {
  std::string ini;
  for (const char *name : names) {
    ini += std::string("[") + name + "]\napp=" + name + "\n";
  }
  return ini;
}

void RegistryTest::SetUp() {
  qxacs::rec::stop();
  DBSupDetach();
  ASSERT_EQ(DBSupAttach(), 1);
  clearFixtureLog();
}

void RegistryTest::TearDown() {
  qxacs::rec::stop();
  // Comes before the detach and attach, so a fault left armed by the test cannot strike them.
  qxacs::rec::clearFaults();
  DBSupDetach();
  (void)DBSupAttach();
}

std::vector<std::string> calls(std::initializer_list<qxacs::Call> only) {
  std::vector<std::string> out;
  for (const auto &e : qxacs::rec::events()) {
    bool wanted = only.size() == 0;
    for (qxacs::Call c : only) {
      wanted = wanted || c == e.call;
    }
    if (wanted) {
      std::string line = qxacs::rec::callName(e.call);
      if (!e.text.empty()) {
        line += " " + e.text;
      }
      out.push_back(line);
    }
  }
  return out;
}

std::vector<std::string> fixtureLog() {
  std::vector<std::string> out;
  char line[1024];
  for (size_t i = 0; fixture_log_at(i, line, sizeof line) != 0; ++i) {
    out.emplace_back(line);
  }
  return out;
}

void clearFixtureLog() { fixture_log_clear(); }

std::string hex(const void *p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

bool isMapped(const std::string &fileName) {
  struct Query {
    const std::string *name;
    bool found;
  } query{&fileName, false};
  // The callback captures nothing, as it must convert to a C function pointer, so name and result
  // travel through the data pointer. Only the part after the last slash is compared:
  // "/a/b/libx.so" matches "libx.so".
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *data) {
        auto *q = static_cast<Query *>(data);
        const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
        const auto slash = path.rfind('/');
        if (path.substr(slash == std::string::npos ? 0 : slash + 1) == *q->name) {
          q->found = true;
        }
        return 0;
      },
      &query);
  return query.found;
}

std::vector<DBSupLoadedNode *> registeredNodes() {
  std::vector<DBSupLoadedNode *> nodes;
  for (FWKDLListEntry *e = pDBNDL != nullptr ? pDBNDL->pHead : nullptr; e != nullptr;
       e = e->pNext) {
    nodes.push_back(static_cast<DBSupLoadedNode *>(e->pData));
  }
  return nodes;
}

int sweepFaults(const SweepPlan &plan, const std::function<bool()> &run,
                const std::function<void(const FaultedRun &)> &check) {
  // If a clean run makes three calls that can fail, kOnlyKth faults k = 1, 2 and 3, and k = 4
  // meets none, so 3 is returned. The body must be repeatable and must not restart the recording,
  // which would wipe the fault and end the sweep early.
  for (int k = 1;; ++k) {
    FaultedRun r{k, false, {}, {}};
    {
      Recording recording;
      if (plan.call.has_value()) {
        qxacs::rec::failNth(*plan.call, k);
      } else if (plan.mode == SweepPlan::kOnlyKth) {
        qxacs::rec::failNthAny(k);
      } else {
        qxacs::rec::failFromNthAny(k);
      }
      r.ok = run();
      r.faults = qxacs::rec::injectedCalls();
    }
    // Done before the check, whose own framework calls would otherwise fail too under kFromKthOn.
    qxacs::rec::clearFaults();
    if (r.faults.empty()) {
      EXPECT_TRUE(r.ok) << "the run without a fault, k=" << k;
      return k - 1;
    }
    r.where = "k=" + std::to_string(k) + " fault in " +
              qxacs::rec::callName(r.faults.front().call) + " " + r.faults.front().text;
    check(r);
  }
}

std::string testName(std::string what) {
  for (char &ch : what) {
    // "no key-file" becomes "no_key_file". Descriptions that differ only in punctuation collide,
    // and GoogleTest rejects duplicate names. The cast matters because isalnum is undefined for
    // negative values.
    ch = std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
  }
  return what;
}

bool waitUntil(const std::function<bool()> &condition, int boundMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  // The condition is tested before the time, so it is looked at once even with a bound of 0, and
  // again after the last sleep.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qxatest
