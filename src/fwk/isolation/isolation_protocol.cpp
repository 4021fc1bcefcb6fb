#include "isolation_protocol.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

namespace qxacs::isolation {

bool sendNumbered(int fd, uint32_t call, Op op, uint32_t arg, const void *first, size_t firstSize,
                  const void *second, size_t secondSize) {
  Header header{op, arg, static_cast<uint32_t>(firstSize + secondSize), call};
  iovec parts[3] = {{&header, sizeof header},
                    {const_cast<void *>(first), firstSize},
                    {const_cast<void *>(second), secondSize}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 3;
  while (message.msg_iovlen > 0) {
    const ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    auto left = static_cast<size_t>(sent);
    while (message.msg_iovlen > 0 && left >= message.msg_iov->iov_len) {
      left -= message.msg_iov->iov_len;
      ++message.msg_iov;
      --message.msg_iovlen;
    }
    if (message.msg_iovlen > 0) {
      message.msg_iov->iov_base = static_cast<char *>(message.msg_iov->iov_base) + left;
      message.msg_iov->iov_len -= left;
    }
  }
  return true;
}

}  // namespace qxacs::isolation
