// Isolated plugins: counting faults and answers.
#include "isolated_health.h"

#include <atomic>

namespace qxacs::isolation {
namespace {

#if defined(QXACS_RECORDER)
std::atomic<Clock::rep> gAhead{0};
#endif

}  // namespace

std::mutex gHealthMutex;

std::map<std::string, Health> &healthByPath() {
  static auto *const byPath = new std::map<std::string, Health>;
  return *byPath;
}

Health &healthOf(const std::string &path, const FileIdentity &file) {
  Health &health = healthByPath()[path];
  // This also lifts a quarantine: countAnswer leaves a quarantined entry alone, so its count stays
  // above zero and a changed file resets it here.
  if (health.faults > 0 && !(health.file == file)) {
    health = Health{};
  }
  return health;
}

std::string countFault(const std::string &path, const FileIdentity &file,
                       const std::string &reason) {
  std::lock_guard lock(gHealthMutex);
  Health &health = healthOf(path, file);
  // Set only after healthOf has compared the old identity; set sooner, a changed file would
  // inherit the old one's count.
  health.file = file;
  health.faults += 1;
  health.lastFault = reason;
  if (health.faults >= kQuarantineAfter) {
    health.quarantined = true;
    health.lastFault = reason + "; quarantined after " + std::to_string(health.faults) +
                       " faults in a row, until its file changes";
    return health.lastFault;
  }
  // The count is 1 to 4 here, since a fifth fault returned above, so the index stays in range: the
  // third fault waits 100 ms.
  health.notBefore = now() + kRestartWaits[health.faults - 1];
  return reason;
}

void countAnswer(const std::string &path) {
  std::lock_guard lock(gHealthMutex);
  auto &byPath = healthByPath();
  // Looked up with find, so a path without an entry gains none; an answer arriving after the
  // quarantine does not lift it.
  if (auto it = byPath.find(path); it != byPath.end() && !it->second.quarantined) {
    it->second.faults = 0;
  }
}

#if defined(QXACS_RECORDER)
// Takes no lock, as countFault calls it holding gHealthMutex.
Clock::time_point now() { return Clock::now() + Clock::duration(gAhead.load()); }
void advanceClock(std::chrono::milliseconds by) {
  gAhead += std::chrono::duration_cast<Clock::duration>(by).count();
}
#else
Clock::time_point now() { return Clock::now(); }
#endif

}  // namespace qxacs::isolation
