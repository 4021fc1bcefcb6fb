// Two whole-file helpers for other modules: a file's first bytes and its
// size, read as the 32-bit form reads them.
#include <sys/stat.h>

#include <cstdio>

#include "qxadb.h"

namespace {
// Files of 2 GiB or more are answered as the 32-bit form answers them,
// where stdio cannot open them: as files that cannot be opened.
bool tooLargeFor32Bits(FILE *file) {
  struct stat st {};
  return fstat(fileno(file), &st) == 0 && st.st_size > INT32_MAX;
}

FILE *openForReading(const astring *path) {
  if (path == nullptr) {
    return nullptr;
  }
  FILE *file = std::fopen(path, "rb");
  if (file != nullptr && tooLargeFor32Bits(file)) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}
}  // namespace

extern "C" {

QXADB_API uint32_t DBSupFileRead(const astring *path, void *buffer, uint32_t count) {
  FILE *file = openForReading(path);
  if (file == nullptr) {
    return 0;
  }
  const size_t got = std::fread(buffer, 1, count, file);
  std::fclose(file);
  return static_cast<uint32_t>(got);
}

QXADB_API int32_t DBSupFileSize(const astring *path) {
  FILE *file = openForReading(path);
  if (file == nullptr) {
    return 0;
  }
  (void)std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fclose(file);
  return size < 0 ? -1 : static_cast<int32_t>(size);
}

}  // extern "C"
