// Release of one node: DBSupNodeUnload for a node whose library is loaded,
// freeNode for the record alone.
#pragma once

#include "entry_points.h"
#include "qxadb.h"

namespace qxadb {

// Unlinks and forgets the entry points of `entries` (taken newest first)
// that the node holds, freeing each export-name copy.
void unlinkEntryPoints(DBSupLoadedNode *node, EntryTable entries);

// Frees the record and its name; its library is not (or no longer) loaded.
void freeNode(DBSupLoadedNode *node);

}  // namespace qxadb
