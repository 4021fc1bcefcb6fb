// Context locks: recursion, exclusion, waking sleepers, and a dead holder.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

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

}  // namespace
