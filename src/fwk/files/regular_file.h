// Whole regular files, read through a descriptor that a walk under the
// owner and mode rules opened (trusted_path.h), so that what is read is
// what was judged.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "descriptor.h"

namespace qxacs {

// The bytes are never written once read, so that copies of a text share
// them (a file read before is handed out without copying it).
struct FileText {
  std::shared_ptr<const char[]> bytes;
  size_t size = 0;
  std::string_view view() const { return {bytes.get(), size}; }
};

// The bytes of the regular file open as `fd`, whose status is `st`;
// nullopt when there is no memory for them or a read fails (EIO): part of
// a file is never taken for the whole; errno then says why. Closes `fd`.
std::optional<FileText> readRegularFile(OwnedFd fd, const struct stat &st);

}  // namespace qxacs
