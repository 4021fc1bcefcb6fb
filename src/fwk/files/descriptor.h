// Owning a file descriptor: every descriptor the framework opens is closed
// by closeFd() or by the OwnedFd that holds it, and by nothing else.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qxacs {

// Closes `fd` when it is one and makes it -1, leaving errno as it was: a
// caller that closes on a failure path still reports the failure's errno.
inline void closeFd(int &fd) {
  if (fd >= 0) {
    const int saved = errno;
    (void)::close(fd);
    errno = saved;
    fd = -1;
  }
}

// A descriptor closed when its owner goes; -1 holds none.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd &&other) noexcept : fd_(other.release()) {}
  OwnedFd &operator=(OwnedFd &&other) noexcept {
    reset(other.release());
    return *this;
  }
  OwnedFd(const OwnedFd &) = delete;
  OwnedFd &operator=(const OwnedFd &) = delete;
  ~OwnedFd() { closeFd(fd_); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor over; the caller closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the one held, if another, and holds `fd`.
  void reset(int fd = -1) {
    if (fd != fd_) {
      closeFd(fd_);
      fd_ = fd;
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace qxacs
