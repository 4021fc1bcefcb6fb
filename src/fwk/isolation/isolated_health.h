// Isolated plugins: the faults of each plugin file, its back-off and
// quarantine.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

namespace qxacs::isolation {

using Clock = std::chrono::steady_clock;

// The wait before the restart that follows each fault in a row (the
// first restarts at once); the fault after the last quarantines the file.
inline constexpr std::chrono::milliseconds kRestartWaits[] = {
    std::chrono::milliseconds(0), std::chrono::milliseconds(50), std::chrono::milliseconds(100),
    std::chrono::milliseconds(200)};
inline constexpr int kQuarantineAfter = static_cast<int>(std::size(kRestartWaits)) + 1;

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  bool operator==(const FileId &o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

FileId idOf(const struct stat &st);

// The faults of one plugin file in this process, kept across unloads.
struct Health {
  int faults = 0;  // in a row, without a call answered between
  Clock::time_point notBefore{};
  bool quarantined = false;
  FileId file;  // the file that faulted
  std::string lastFault;
};

extern std::mutex gHealthMutex;
// By path; use holding gHealthMutex. Never destroyed.
std::map<std::string, Health> &healthByPath();

// The health of `path` for its file `file`: another file than the one
// that faulted starts with none.
Health &healthOf(const std::string &path, const FileId &file);  // holding gHealthMutex

// Counts a fault; returns the reason to give, with what follows from it.
std::string countFault(const std::string &path, const FileId &file, const std::string &reason);

void countAnswer(const std::string &path);

// The clock of the back-off.
Clock::time_point now();

#if defined(QXACS_RECORDER)
// Test control: the back-off's clock runs ahead by `by`.
void advanceClock(std::chrono::milliseconds by);
#endif

}  // namespace qxacs::isolation
