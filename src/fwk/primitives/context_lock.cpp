// Context locks: recursive, so that plugin code run while the lock is held
// (a destroy call, a library destructor) may call back in.
//
// The sections they guard are short (a registry walk of some tens of
// nanoseconds), so a waiter spins for a while before it sleeps: sleeping on
// the futex costs the waiter and the waker a system call and a context
// switch each, far more than the section itself. The lock word follows the
// classic three-state futex mutex: 0 free, 1 held, 2 held and maybe
// sleepers; only a release that sees 2 pays for a wake-up.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>

#include "qxacs.h"
#include "report/report.h"

namespace {

// A waiter's tries before it sleeps, with a pause that doubles up to
// kMaxPauses between them: about 3,300 pauses in all, some 100 us where a
// pause takes 30 ns, well past a registry walk and well short of a time
// slice.
constexpr int kTries = 20;
constexpr uint32_t kMaxPauses = 256;

enum : uint32_t { kFree = 0, kHeld = 1, kContended = 2 };

// A thread's name to the lock: a number handed out once in the process's
// life, taken at the thread's first lock. An address or a thread ID would
// pass, after the thread's exit, to a newcomer, which would then walk
// into a lock the dead thread still holds. 0 is no thread.
std::atomic<uint64_t> gLastThread{0};
__attribute__((tls_model("initial-exec"))) thread_local uint64_t tSelf = 0;

uint64_t self() {
  if (tSelf == 0) [[unlikely]] {
    tSelf = gLastThread.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  return tSelf;
}

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

void futexWait(std::atomic<uint32_t> &word, uint32_t expected) {
  (void)syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAIT_PRIVATE, expected,
                nullptr, nullptr, 0);
}

void futexWakeOne(std::atomic<uint32_t> &word) {
  (void)syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
                nullptr, 0);
}

}  // namespace

// A line of its own: the data it guards, allocated next to it, stays
// shared between readers while the lock word changes hands.
struct alignas(64) FWKContextLockRec {
  std::atomic<uint32_t> state{kFree};
  // Written only by the thread that holds `state`, so a thread that reads
  // its own token here holds the lock; any other value means it does not.
  std::atomic<uint64_t> owner{0};
  uint32_t depth = 0;  // touched only by the holder

  bool tryTake() {
    uint32_t expected = kFree;
    return state.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                         std::memory_order_relaxed);
  }

  // Reads before it writes, so that waiters share the line while it is
  // held, and backs off, doubling the pause after each miss: a release then
  // seldom finds the waiters at the line, and the thread that released it
  // mostly takes it again at once, with the line still in its cache. That
  // is unfair, but for sections this short it keeps the aggregate rate up;
  // a waiter that has spun its fill sleeps until a release wakes it.
  bool spinToTake() {
    uint32_t pauses = 1;
    for (int i = 0; i < kTries; ++i) {
      if (state.load(std::memory_order_relaxed) == kFree && tryTake()) {
        return true;
      }
      for (uint32_t k = 0; k < pauses; ++k) {
        cpuRelax();
      }
      pauses = std::min(2 * pauses, kMaxPauses);
    }
    return false;
  }

  void sleepToTake() {
    // Whoever takes the lock from here on marks it contended, as it cannot
    // know whether other sleepers remain.
    while (state.exchange(kContended, std::memory_order_acquire) != kFree) {
      futexWait(state, kContended);
    }
  }

  void lock() {
    const uint64_t me = self();
    if (owner.load(std::memory_order_relaxed) == me) {
      ++depth;
      return;
    }
    if (!tryTake() && !spinToTake()) {
      sleepToTake();
    }
    owner.store(me, std::memory_order_relaxed);
    depth = 1;
  }

  // A thread that does not hold the lock releases nothing: it would free
  // the lock under its holder, or count down the holder's depth.
  void unlock() {
    if (owner.load(std::memory_order_relaxed) != self()) {
      return;
    }
    if (--depth != 0) {
      return;
    }
    owner.store(0, std::memory_order_relaxed);
    if (state.exchange(kFree, std::memory_order_release) == kContended) {
      futexWakeOne(state);
    }
  }
};

extern "C" {

QXACS_API FWKContextLock FWKAllocContextLock(void) {
  QXACS_NOTE(AllocContextLock, nullptr, 0);
  if (QXACS_FAIL(AllocContextLock)) {
    return nullptr;
  }
  return new (std::nothrow) FWKContextLockRec;
}

QXACS_API void FWKLockContext(FWKContextLock lock) {
  QXACS_NOTE(LockContext, nullptr, lock);
  if (lock != nullptr) {
    lock->lock();
  }
}

QXACS_API void FWKUnLockContext(FWKContextLock lock) {
  QXACS_NOTE(UnLockContext, nullptr, lock);
  if (lock != nullptr) {
    lock->unlock();
  }
}

QXACS_API void FWKFreeContextLock(FWKContextLock lock) {
  QXACS_NOTE(FreeContextLock, nullptr, lock);
  delete lock;
}

}  // extern "C"
