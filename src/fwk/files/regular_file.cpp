#include "regular_file.h"

#include <unistd.h>

#include <cerrno>
#include <new>

namespace qxacs {

std::optional<FileText> readRegularFile(OwnedFd fd, const struct stat &st) {
  std::optional<FileText> result;
  FileText text;
  const auto capacity = static_cast<size_t>(st.st_size);
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[capacity + 1]);
  int error = bytes ? 0 : ENOMEM;
  while (error == 0 && text.size < capacity) {
    const ssize_t got = read(fd.get(), bytes.get() + text.size, capacity - text.size);
    if (got == 0) {
      break;  // cut short since its status was taken: what is there is the file
    }
    if (got < 0 && errno != EINTR) {
      error = errno;
    } else if (got > 0) {
      text.size += static_cast<size_t>(got);
    }
  }
  if (error == 0) {
    text.bytes = std::move(bytes);
    result = std::move(text);
  }
  fd.reset();  // closed before errno is set, which says why a read failed
  errno = error;
  return result;
}

}  // namespace qxacs
