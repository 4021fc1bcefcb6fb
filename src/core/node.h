// Release of one node: DBSupNodeUnload for a node whose library is loaded,
// freeNode for the record alone.
#pragma once

#include "qxadb.h"

namespace qxadb {

// Frees the record and its name; its library is not (or no longer) loaded.
void freeNode(DBSupLoadedNode *node);

}  // namespace qxadb
