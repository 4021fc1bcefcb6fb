// Isolated plugins: one isolated plugin, as the host holds it.
#pragma once

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "config/config.h"
#include "isolated_forwarders.h"
#include "isolated_health.h"
#include "isolated_helper_process.h"
#include "isolated_marks.h"
#include "isolation_protocol.h"
#include "load/load.h"

namespace qxacs::isolation {

// A lock that a forked child can make anew: the thread that held it in
// the parent does not exist in the child.
class CallLock {
 public:
  CallLock() = default;
  ~CallLock() { pthread_mutex_destroy(&mutex_); }
  CallLock(const CallLock &) = delete;
  CallLock &operator=(const CallLock &) = delete;
  void lock() { pthread_mutex_lock(&mutex_); }
  void unlock() { pthread_mutex_unlock(&mutex_); }
  void renew() { pthread_mutex_init(&mutex_, nullptr); }

 private:
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

// How a wait on the helper ended: kBroken for a frame that no helper
// sends.
enum class Wait { kOk, kGone, kLate, kBroken };

struct Link {
  std::string name;
  Shape shape;
  uint32_t remote = kNoLink;  // the helper's index, kNoLink once gone
  bool forwarded = false;     // through a forwarder, not a free entry point of the host's
};

struct Answer {
  void *text = nullptr;
  uint32_t value = 0;
  bool ok = false;
};

// What the helper's first process said of its end.
struct Ending {
  std::string why;
  bool started = true;  // false: the helper never ran the plugin
};

// The record's loaded library. It lives while the record holds it or a
// call is inside it: an unload while threads are in calls ends the
// helper, those calls fail, and the last of them frees it.
class Library : public backend::Loaded {
 public:
  Library(std::string fileName, plugin_search::Found file, Settings settings);
  ~Library();
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;

  bool start();
  void *link(const char *exportName);
  Answer call(size_t link, int32_t count, const void *const *vector);
  // From the unload: no call starts from now on, and the ones inside end.
  void unload();
  void forgetHelper();
  void afterFork();
  const std::string &loadedPath() const { return loadedPath_; }

  // A use of the library; hold() under gBindMutex.
  void hold() { ++users_; }
  static void release(Library *library);

 private:
  bool ensureHelper(const std::string &during);
  bool findAgain();
  bool mayStart();
  bool startHelper(const std::string &during);
  void endHelper();
  bool relink();
  bool linkRemote(Link &link, std::string *missing);
  void limitWait(Clock::time_point deadline);
  Wait readFully(void *out, size_t size, Clock::time_point deadline);
  Wait receive(Header *header, Clock::time_point deadline);
  Wait receivePayload(const Header &header, std::string *text, Clock::time_point deadline);
  void fault(const std::string &during, Wait how, const std::string &broken = "");
  Ending ending(const std::string &during);
  void encode(Shape shape, int32_t count, const void *const *vector);

  CallLock mutex_;                       // one call at a time; guards the fields from fileName_ on
  CallLock socketMutex_;                 // guards helper_'s descriptors against the unload
  std::atomic<bool> unloaded_{false};    // no call starts once set
  int users_ = 1;                        // the record's, and each call's; guarded by gBindMutex
  std::vector<Forwarder *> forwarders_;  // guarded by gBindMutex
  const std::string fileName_;
  const std::string name_;
  const std::string loadedPath_;
  plugin_search::Found file_;  // the file the helper runs, found at its start
  FileIdentity id_;
  const Settings settings_;
  Helper helper_;
  std::deque<Link> links_;
  std::string lastAnswered_;  // the export of the last call answered
  uint32_t calls_ = 0;        // the calls sent to this helper
  bool faulted_ = false;      // a fault counted, no call answered since
  std::vector<char> request_;
  std::array<char, 4096> in_{};
  size_t inStart_ = 0;
  size_t inEnd_ = 0;
};

}  // namespace qxacs::isolation
