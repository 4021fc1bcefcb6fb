// Context locks: recursive mutexes, so that plugin code run while the lock
// is held (a destroy call, a library destructor) may call back in.
#include <mutex>
#include <new>

#include "qxacs.h"
#include "trace.h"

struct FWKContextLockRec {
  std::recursive_mutex mutex;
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
    lock->mutex.lock();
  }
}

QXACS_API void FWKUnLockContext(FWKContextLock lock) {
  QXACS_NOTE(UnLockContext, nullptr, lock);
  if (lock != nullptr) {
    lock->mutex.unlock();
  }
}

QXACS_API void FWKFreeContextLock(FWKContextLock lock) {
  QXACS_NOTE(FreeContextLock, nullptr, lock);
  delete lock;
}

}  // extern "C"
