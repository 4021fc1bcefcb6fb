// The debug-response hook, which supplies no response, and DBSupFree,
// which would release one it supplied.
#include "debug_response.h"

#include "qxadb.h"

extern "C" {

QXADB_API astring *DBSupReadDebugXML(int32_t count, astring **vector) {
  return qxadb::debugResponse(count, vector);
}

QXADB_API void DBSupFree(void *block) {
  if (block != nullptr) {
    FWKFreeMem(block);
  }
}

}  // extern "C"
