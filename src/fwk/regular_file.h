// Whole regular files, read without blocking on any other kind of file.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qxacs {

struct FileText {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
  std::string_view view() const { return {bytes.get(), size}; }
};

// A read-only descriptor of the regular file at `path`, its status in
// *st, or -1 when there is none: a FIFO, a device or a directory counts as
// no file, and is never opened in a way that could wait (a FIFO's open
// waits for a writer).
int openRegularFile(const std::string &path, struct stat *st);

// The bytes of the regular file at `path`, or nullopt when there is none:
// a FIFO, a device or a directory counts as no file, and is never opened
// in a way that could wait (a FIFO's open waits for a writer).
std::optional<FileText> readRegularFile(const std::string &path);

}  // namespace qxacs
