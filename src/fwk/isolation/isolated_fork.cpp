// Isolated plugins: the fork handlers.
#include "isolated_fork.h"

#include <pthread.h>

#include <mutex>
#include <set>

#include "isolated_library.h"

namespace qxacs::isolation {
namespace {

// The loaded isolated plugins, so that a forked child can make each one's
// state its own. A fork holds this lock, the binding lock and the health
// lock from prepare to the end.
std::mutex gLoadedMutex;

// Never destroyed: a host may unload a plugin after the static
// destructors have run, as a JVM does at its exit.
std::set<Library *> &loaded() {  // use holding gLoadedMutex
  static auto *const libraries = new std::set<Library *>;
  return *libraries;
}

void beforeFork() {
  gLoadedMutex.lock();
  gBindMutex.lock();
  gHealthMutex.lock();
}

void afterForkInParent() {
  gHealthMutex.unlock();
  gBindMutex.unlock();
  gLoadedMutex.unlock();
}

void afterForkInChild() {
  for (Library *library : loaded()) {
    library->afterFork();
  }
  afterForkInParent();
}

void watchForks() {
  static const int registered = pthread_atfork(&beforeFork, &afterForkInParent, &afterForkInChild);
  (void)registered;
}

}  // namespace

void keep(Library *library) {
  watchForks();
  std::lock_guard lock(gLoadedMutex);
  loaded().insert(library);
}

void drop(Library *library) {
  std::lock_guard lock(gLoadedMutex);
  loaded().erase(library);
}

}  // namespace qxacs::isolation
