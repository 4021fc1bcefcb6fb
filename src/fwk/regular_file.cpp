#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

namespace qxacs {
namespace {

bool isRegular(const struct stat &st) { return S_ISREG(st.st_mode); }

}  // namespace

int openRegularFile(const std::string &path, struct stat *st) {
  // Looked at by path first, so that no other kind of file is opened at
  // all (opening a device may act on it); opened without blocking, and
  // looked at again, for a file that was replaced in between.
  if (stat(path.c_str(), st) != 0 || !isRegular(*st)) {
    return -1;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0 && (fstat(fd, st) != 0 || !isRegular(*st))) {
    close(fd);
    return -1;
  }
  return fd;
}

std::optional<FileText> readRegularFile(const std::string &path) {
  struct stat st {};
  const int fd = openRegularFile(path, &st);
  if (fd < 0) {
    return std::nullopt;
  }
  std::optional<FileText> result;
  FileText text;
  const auto capacity = static_cast<size_t>(st.st_size);
  text.bytes.reset(new (std::nothrow) char[capacity + 1]);
  if (text.bytes) {
    while (text.size < capacity) {
      const ssize_t got = read(fd, text.bytes.get() + text.size, capacity - text.size);
      if (got <= 0) {
        break;
      }
      text.size += static_cast<size_t>(got);
    }
    result = std::move(text);
  }
  close(fd);
  return result;
}

}  // namespace qxacs
