// Isolated plugins: the faults of each plugin file, its back-off and
// quarantine.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include "files/files.h"

namespace qxacs::isolation {

using Clock = std::chrono::steady_clock;

// The wait before the restart that follows each fault in a row (the
// first restarts at once); the fault after the last quarantines the file.
inline constexpr std::chrono::milliseconds kRestartWaits[] = {
    std::chrono::milliseconds(0), std::chrono::milliseconds(50), std::chrono::milliseconds(100),
    std::chrono::milliseconds(200)};
inline constexpr int kQuarantineAfter = static_cast<int>(std::size(kRestartWaits)) + 1;

// The faults of one plugin file in this process, kept across unloads.
struct Health {
  int faults = 0;  // in a row, without a call answered between
  Clock::time_point notBefore{};
  bool quarantined = false;
  FileIdentity file;  // the file that faulted
  std::string lastFault;
};

extern std::mutex gHealthMutex;
// By path; use holding gHealthMutex. Never destroyed.
std::map<std::string, Health> &healthByPath();

// The health of `path` for its file `file`: another file than the one
// that faulted starts with none.
Health &healthOf(const std::string &path, const FileIdentity &file);  // holding gHealthMutex

// Counts a fault; returns the reason to give, with what follows from it.
std::string countFault(const std::string &path, const FileIdentity &file,
                       const std::string &reason);

void countAnswer(const std::string &path);

// The clock of the back-off.
Clock::time_point now();

#if defined(QXACS_RECORDER)
// Test control: the back-off's clock runs ahead by `by`.
void advanceClock(std::chrono::milliseconds by);
#endif

}  // namespace qxacs::isolation
