// Isolated plugins: counting faults and answers.
#include "isolated_health.h"

#include <algorithm>

namespace qxacs::isolation {
namespace {

using std::chrono::milliseconds;

constexpr int kQuarantineAfter = 5;
constexpr milliseconds kFirstBackOff{50};
constexpr milliseconds kMaxBackOff{1000};

}  // namespace

FileId idOf(int fd) {
  struct stat st {};
  FileId id;
  if (fstat(fd, &st) == 0) {
    id = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  }
  return id;
}

std::mutex gHealthMutex;
std::map<std::string, Health> gHealth;  // by path; use holding gHealthMutex

std::string countFault(const std::string &path, const FileId &file, const std::string &reason) {
  std::lock_guard lock(gHealthMutex);
  Health &health = gHealth[path];
  health.faults += 1;
  health.lastFault = reason;
  if (health.faults >= kQuarantineAfter) {
    health.quarantined = true;
    health.file = file;
    health.lastFault = reason + "; quarantined after " + std::to_string(health.faults) +
                       " faults in a row, until its file changes";
    return health.lastFault;
  }
  if (health.faults >= 2) {
    health.notBefore =
        Clock::now() + std::min(kMaxBackOff, kFirstBackOff * (1 << (health.faults - 2)));
  }
  return reason;
}

void countAnswer(const std::string &path) {
  std::lock_guard lock(gHealthMutex);
  if (auto it = gHealth.find(path); it != gHealth.end() && !it->second.quarantined) {
    it->second.faults = 0;
  }
}

}  // namespace qxacs::isolation
