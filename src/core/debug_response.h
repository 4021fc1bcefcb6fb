// The debug-response hook, inline for the send path and behind the
// exported DBSupReadDebugXML: it never supplies a response, so every
// command reaches the plugin.
#pragma once

#include "qxadb.h"

namespace qxadb {

inline astring *debugResponse(int32_t /*count*/, astring ** /*vector*/) { return nullptr; }

}  // namespace qxadb
