#include "isolation_protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

namespace qxacs::isolation {
namespace {

using Clock = std::chrono::steady_clock;

// Drops the `sent` bytes from the front of the message's pieces.
void advance(msghdr &message, size_t sent) {
  while (message.msg_iovlen > 0 && sent >= message.msg_iov->iov_len) {
    sent -= message.msg_iov->iov_len;
    ++message.msg_iov;
    --message.msg_iovlen;
  }
  if (message.msg_iovlen > 0) {
    message.msg_iov->iov_base = static_cast<char *>(message.msg_iov->iov_base) + sent;
    message.msg_iov->iov_len -= sent;
  }
}

// Whether the socket has room for more before `deadline`.
bool roomBy(int fd, Clock::time_point deadline) {
  while (true) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      return false;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec limit{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    pollfd room{fd, POLLOUT, 0};
    const int ready = ppoll(&room, 1, &limit, nullptr);
    if (ready > 0) {
      return true;  // room, or an error that the next send reports
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
}

// Sends the whole message; with a deadline, without waiting past it.
Sent sendWhole(int fd, msghdr &message, const Clock::time_point *deadline) {
  const int flags = MSG_NOSIGNAL | (deadline != nullptr ? MSG_DONTWAIT : 0);
  while (message.msg_iovlen > 0) {
    const ssize_t sent = sendmsg(fd, &message, flags);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent < 0 && deadline != nullptr && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!roomBy(fd, *deadline)) {
        return Sent::kLate;
      }
      continue;
    }
    if (sent < 0) {
      return Sent::kGone;
    }
    advance(message, static_cast<size_t>(sent));
  }
  return Sent::kAll;
}

Sent sendTagged(const Clock::time_point *deadline, int fd, CallTag tag, Op op, uint32_t arg,
                const void *first, size_t firstSize, const void *second, size_t secondSize) {
  Header header{op, arg, static_cast<uint32_t>(firstSize + secondSize), tag.call, tag.mark};
  iovec parts[3] = {{&header, sizeof header},
                    {const_cast<void *>(first), firstSize},
                    {const_cast<void *>(second), secondSize}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 3;
  return sendWhole(fd, message, deadline);
}

}  // namespace

bool sendNumbered(int fd, CallTag tag, Op op, uint32_t arg, const void *first, size_t firstSize,
                  const void *second, size_t secondSize) {
  return sendTagged(nullptr, fd, tag, op, arg, first, firstSize, second, secondSize) == Sent::kAll;
}

Sent sendNumberedBy(Clock::time_point deadline, int fd, CallTag tag, Op op, uint32_t arg,
                    const void *payload, size_t size) {
  return sendTagged(&deadline, fd, tag, op, arg, payload, size, nullptr, 0);
}

}  // namespace qxacs::isolation
