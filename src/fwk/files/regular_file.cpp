#include "regular_file.h"

#include <unistd.h>

#include <new>

namespace qxacs {

std::optional<FileText> readRegularFile(OwnedFd fd, const struct stat &st) {
  std::optional<FileText> result;
  FileText text;
  const auto capacity = static_cast<size_t>(st.st_size);
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[capacity + 1]);
  if (bytes) {
    while (text.size < capacity) {
      const ssize_t got = read(fd.get(), bytes.get() + text.size, capacity - text.size);
      if (got <= 0) {
        break;
      }
      text.size += static_cast<size_t>(got);
    }
    text.bytes = std::move(bytes);
    result = std::move(text);
  }
  return result;
}

}  // namespace qxacs
