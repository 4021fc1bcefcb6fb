// Isolated plugins: one isolated plugin, as the host holds it.
#pragma once

#include <pthread.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "config/plugin_names.h"
#include "isolated_forwarders.h"
#include "isolated_health.h"
#include "isolated_helper_process.h"
#include "isolated_marks.h"
#include "isolation.h"
#include "isolation_protocol.h"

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
  int forwarder = -1;         // its forwarding entry point, if it has one
  std::unique_ptr<Binding> binding;
};

struct Answer {
  void *text = nullptr;
  uint32_t value = 0;
  bool ok = false;
};

class Library {
 public:
  Library(std::string fileName, CheckedFile file, Settings settings)
      : fileName_(std::move(fileName)),
        name_(names::pluginOfFile(fileName_)),
        file_(std::move(file)),
        id_(idOf(file_.fd)),
        settings_(std::move(settings)) {}
  ~Library();
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;

  bool start();
  void *link(const char *exportName);
  void forgetHelper();
  void afterFork();
  Answer call(size_t link, int32_t count, const void *const *vector);
  const std::string &path() const { return file_.path; }

 private:
  bool reserve();
  void releaseReserved();
  bool ensureHelper(const std::string &during);
  bool mayStart();
  bool refind(Health &health);
  bool startHelper(const std::string &during);
  bool relink();
  bool linkRemote(Link &link, std::string *missing);
  void limitWait(Clock::time_point deadline);
  Wait readFully(void *out, size_t size, Clock::time_point deadline);
  Wait receive(Header *header, Clock::time_point deadline);
  Wait receivePayload(const Header &header, std::string *text, Clock::time_point deadline);
  void fault(const std::string &during, Wait how, const std::string &broken = "");
  std::string ending(const std::string &during);
  void encode(Shape shape, int32_t count, const void *const *vector);

  CallLock mutex_;  // one call at a time; guards every field below
  const std::string fileName_;
  const std::string name_;
  CheckedFile file_;
  FileId id_;
  const Settings settings_;
  Helper helper_;
  std::deque<Link> links_;
  struct Reserved {
    int slot = -1;
    std::unique_ptr<Binding> binding;
  };
  std::array<Reserved, kBoundKinds> reserved_;
  std::string lastAnswered_;  // the export of the last call answered
  uint32_t calls_ = 0;        // the calls sent to this helper
  bool faulted_ = false;      // a fault counted, no call answered since
  std::vector<char> request_;
  std::array<char, 4096> in_{};
  size_t inStart_ = 0;
  size_t inEnd_ = 0;
};

}  // namespace qxacs::isolation
