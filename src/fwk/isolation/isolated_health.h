// Isolated plugins: the faults of each plugin file, its back-off and
// quarantine.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace qxacs::isolation {

using Clock = std::chrono::steady_clock;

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

FileId idOf(int fd);

// The faults of one plugin file in this process, kept across unloads.
struct Health {
  int faults = 0;  // in a row, without a call answered between
  Clock::time_point notBefore{};
  bool quarantined = false;
  FileId file;
  std::string lastFault;
};

extern std::mutex gHealthMutex;
extern std::map<std::string, Health> gHealth;  // by path; use holding gHealthMutex

// Counts a fault; returns the reason to give, with what follows from it.
std::string countFault(const std::string &path, const FileId &file, const std::string &reason);

void countAnswer(const std::string &path);

}  // namespace qxacs::isolation
