// The framework services: lock recursion, list layout, export context per
// thread, plugin search order, strings.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using qxatest::ScopedEnv;
using qxatest::TempDir;

TEST(RecordingBuild, IsTheFrameworkUnderTest) {
  qxatest::Recording recording;
  FWKFreeMem(FWKAllocMem(4));
  recording.stop();
  EXPECT_EQ(qxatest::calls(), (std::vector<std::string>{"FWKAllocMem", "FWKFreeMem"}));
}

constexpr long kRunning = -1;
constexpr long kUnreadable = -2;

// The system call a thread of this process sleeps in, or kRunning.
long sleepingIn(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  if (!file) {
    return kUnreadable;
  }
  long number = kRunning;
  return file >> number ? number : kRunning;
}

bool isFutexCall(long number) {
#ifdef SYS_futex_time64
  if (number == SYS_futex_time64) {
    return true;
  }
#endif
  return number == SYS_futex;
}

// A thread that takes the lock once and gives it back. got() waits until
// it either has taken it or sleeps waiting for it, with no guess at how
// long either takes: a lock that a thread should not get shows as taken.
class Contender {
 public:
  explicit Contender(FWKContextLock lock)
      : thread_([this, lock] {
          tid_ = static_cast<pid_t>(syscall(SYS_gettid));
          FWKLockContext(lock);
          got_ = true;
          FWKUnLockContext(lock);
        }) {}
  ~Contender() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  Contender(const Contender &) = delete;
  Contender &operator=(const Contender &) = delete;

  bool got() {
    qxatest::Watchdog watchdog("a thread that takes a context lock", 20);
    for (;;) {
      if (got_) {
        return true;
      }
      const pid_t tid = tid_;
      const long call = tid != 0 ? sleepingIn(tid) : kRunning;
      if (call == kUnreadable) {
        ADD_FAILURE() << "cannot see what thread " << tid << " waits for";
        return false;
      }
      if (isFutexCall(call) && !got_) {
        return false;
      }
      std::this_thread::yield();
    }
  }
  // Once the lock is free: the thread has taken it and ended.
  bool gotInTheEnd() {
    thread_.join();
    return got_;
  }

 private:
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> got_{false};
  std::thread thread_;
};

TEST(ContextLock, IsRecursiveAndNullIsIgnored) {
  FWKContextLock lock = FWKAllocContextLock();
  ASSERT_NE(lock, nullptr);
  FWKLockContext(lock);
  FWKLockContext(lock);  // would deadlock if not recursive
  FWKUnLockContext(lock);
  Contender other(lock);
  EXPECT_FALSE(other.got()) << "still held once";
  FWKUnLockContext(lock);
  EXPECT_TRUE(other.gotInTheEnd());
  FWKFreeContextLock(lock);
  FWKLockContext(nullptr);
  FWKUnLockContext(nullptr);
  FWKFreeContextLock(nullptr);
}

// An unlock by a thread that does not hold the lock, whether it is held by
// another or free, changes nothing: the holder keeps it, taken twice.
TEST(ContextLock, UnlockByAThreadThatDoesNotHoldItIsIgnored) {
  FWKContextLock lock = FWKAllocContextLock();
  ASSERT_NE(lock, nullptr);
  std::thread([&] { FWKUnLockContext(lock); }).join();  // while free
  FWKLockContext(lock);
  FWKLockContext(lock);
  std::thread([&] { FWKUnLockContext(lock); }).join();
  FWKUnLockContext(lock);
  Contender other(lock);
  EXPECT_FALSE(other.got()) << "the holder still has it once";
  FWKUnLockContext(lock);
  EXPECT_TRUE(other.gotInTheEnd());
  FWKFreeContextLock(lock);
}

// A thread that exits holding the lock keeps it: a thread created after
// it (on the dead thread's stack and thread-local block, as the thread
// library reuses them) waits like any other. Run in a child process, where
// the waiting newcomer ends with the process.
TEST(ContextLockDeathTest, ADeadHoldersLockDoesNotPassToANewcomer) {
  EXPECT_EXIT(
      {
        FWKContextLock lock = FWKAllocContextLock();
        std::thread([&] { FWKLockContext(lock); }).join();
        // Never joined: the thread ends with the process.
        auto *newcomer = new Contender(lock);
        const bool newcomerGotIt = newcomer->got();
        if (newcomerGotIt) {
          std::fputs("newcomer thread: got the lock the dead thread still holds\n", stderr);
        }
        std::_Exit(lock == nullptr || newcomerGotIt ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Threads that take the lock twice over and update a plain counter in
// several steps: one lost update or two threads inside at once shows.
TEST(ContextLock, ExcludesUnderContentionWhileTakenRecursively) {
  FWKContextLock lock = FWKAllocContextLock();
  ASSERT_NE(lock, nullptr);
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  long counter = 0;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        FWKLockContext(lock);
        FWKLockContext(lock);
        if (inside.fetch_add(1) != 0) {
          overlaps.fetch_add(1);
        }
        const long seen = counter;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        counter = seen + 1;
        FWKUnLockContext(lock);  // still held once
        inside.fetch_sub(1);
        FWKUnLockContext(lock);
      }
    });
  }
  for (std::thread &thread : threads) {
    thread.join();
  }
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counter, long{kThreads} * kRounds);
  FWKFreeContextLock(lock);
}

// Waiters held off far past their spinning all go to sleep; each release
// must wake the next, or the last of them never returns.
TEST(ContextLock, WakesEveryWaiterThatSlept) {
  FWKContextLock lock = FWKAllocContextLock();
  ASSERT_NE(lock, nullptr);
  constexpr int kWaiters = 4;
  FWKLockContext(lock);
  std::vector<std::unique_ptr<Contender>> waiters;
  for (int t = 0; t < kWaiters; ++t) {
    waiters.push_back(std::make_unique<Contender>(lock));
    EXPECT_FALSE(waiters.back()->got()) << "waiter " << t << " got a held lock";
  }
  FWKUnLockContext(lock);
  {
    qxatest::Watchdog watchdog("waiters of a released context lock", 20);
    for (const auto &waiter : waiters) {
      EXPECT_TRUE(waiter->gotInTheEnd());
    }
  }
  FWKFreeContextLock(lock);
}

TEST(DLList, FieldLayoutLetsCallersWalkIt) {
  static_assert(offsetof(FWKDLList, pHead) == sizeof(void *), "first entry: second field");
  static_assert(offsetof(FWKDLListEntry, pNext) == 0, "next: first field");
  static_assert(offsetof(FWKDLListEntry, pData) == 2 * sizeof(void *), "data: third field");
  FWKDLList *list = FWKDLListAlloc();
  ASSERT_NE(list, nullptr);
  int values[3] = {1, 2, 3};
  FWKDLListEntry *entries[3];
  for (int i = 0; i < 3; ++i) {
    entries[i] = FWKDLListEntryAlloc(nullptr);
    entries[i]->pData = &values[i];
    FWKDLListInsertEntryAtTail(list, entries[i]);
  }
  FWKDLListDeleteEntry(list, entries[1]);
  std::vector<int> walked;
  for (FWKDLListEntry *e = list->pHead; e != nullptr; e = e->pNext) {
    walked.push_back(*static_cast<int *>(e->pData));
  }
  EXPECT_EQ(walked, (std::vector<int>{1, 3}));
  FWKDLListEntry *head = FWKDLListRemoveEntryAtHead(list);
  EXPECT_EQ(head, entries[0]);
  FWKDLListEntryFree(head);
  head = FWKDLListRemoveEntryAtHead(list);
  EXPECT_EQ(head, entries[2]);
  FWKDLListEntryFree(head);
  EXPECT_EQ(FWKDLListRemoveEntryAtHead(list), nullptr);
  FWKDLListFree(list);
}

TEST(ExportContext, IsKeptPerThread) {
  FWKExportContext mine = &mine;
  FWKExportContext save = nullptr;
  FWKSetExportContext(&save, &mine);
  std::thread([&] {
    FWKExportContext seen = nullptr;
    FWKGetExportContext(&seen);
    EXPECT_NE(seen, mine);
    FWKExportContext theirs = &theirs;
    FWKExportContext theirSave = nullptr;
    FWKSetExportContext(&theirSave, &theirs);
    FWKResetExportContext(&theirSave);
  }).join();
  FWKExportContext now = nullptr;
  FWKGetExportContext(&now);
  EXPECT_EQ(now, mine);
  FWKResetExportContext(&save);
  FWKGetExportContext(&now);
  EXPECT_EQ(now, save);
  EXPECT_NE(now, nullptr);
}

TEST(Strings, AlphaNumericTestAndCase) {
  struct {
    const char *name;
    int ok;
  } cases[] = {{"hwsrc", 1}, {"Ab9", 1}, {"", 0},         {"a.b", 0}, {"a/b", 0},
               {"a b", 0},   {"..", 0},  {"\xc3\xa9", 0}, {"a_b", 0}, {"a-b", 0}};
  for (const auto &c : cases) {
    EXPECT_EQ(FWKIsASCIIAlphaNumeric(c.name) == 0, c.ok == 1) << c.name;
  }
  EXPECT_NE(FWKIsASCIIAlphaNumeric(nullptr), 0);
  char text[] = "HwSrc-\xc3\x89Z9";
  EXPECT_EQ(strlwr(text), text);
  EXPECT_STREQ(text, "hwsrc-\xc3\x89z9");
  const ustring wide[] = {0x48, 0xe9, 0xd83d, 0xde00, 0};
  EXPECT_EQ(FWKUniStrlen(wide), 4u);
  EXPECT_EQ(FWKUniStrlen(wide + 4), 0u);
}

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
