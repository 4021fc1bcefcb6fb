// What tells a file from another, and from itself changed: a file whose
// device, inode, size, modification and change times are what they were
// holds the bytes it held (unless changed within one tick of the clock that
// stamps files, which its readers allow for).
#pragma once

#include <sys/stat.h>

#include <ctime>

namespace qxacs {

struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  // The same file, changed or not: device and inode.
  bool sameFile(const FileIdentity &other) const { return dev == other.dev && ino == other.ino; }

  // The same file, unchanged as far as its status tells.
  bool operator==(const FileIdentity &other) const {
    return sameFile(other) && size == other.size && same(modified, other.modified) &&
           same(changed, other.changed);
  }

 private:
  static bool same(const timespec &a, const timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }
};

inline FileIdentity identityOf(const struct stat &st) {
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

}  // namespace qxacs
