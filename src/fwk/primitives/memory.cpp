// Memory blocks of the framework allocator.
#include <cstdlib>

#include "qxacs.h"
#include "report/report.h"

namespace {
void *outOfMemory(size_t size) {
  qxacs::reason::fail("cannot allocate %zu bytes: out of memory", size);
  return nullptr;
}
}  // namespace

extern "C" {

QXACS_API void *FWKAllocMem(size_t size) {
  QXACS_NOTE(AllocMem, nullptr, size);
  if (QXACS_FAIL(AllocMem)) {
    return outOfMemory(size);
  }
  // A zero-byte request still yields a distinct block.
  void *block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) {
    return outOfMemory(size);
  }
  QXACS_COUNT(noteAlloc, block);
  return block;
}

QXACS_API void FWKFreeMem(void *block) {
  QXACS_NOTE(FreeMem, nullptr, block);
  if (block != nullptr) {
    QXACS_COUNT(noteFree, block);
  }
  std::free(block);
}

}  // extern "C"
