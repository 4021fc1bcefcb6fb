// The entry points of each node kind, in link order, with the slots that
// hold them. The loader links them in this order and a release unlinks
// them in the reverse order, so both follow one table.
#pragma once

#include <cstddef>

#include "qxadb.h"

namespace qxadb {

struct EntryPoint {
  const char *format;  // export name, "%s" the node's lower-case name
  size_t entrySlot;    // slot of the entry point
  size_t nameSlot;     // slot of the export-name copy
  // Last of its group: at least one entry point of the group (the entries
  // since the previous group end) must be linked by now.
  bool endsGroup;
};

// A kind's entry points, in link order.
struct EntryTable {
  const EntryPoint *first = nullptr;
  size_t count = 0;
  const EntryPoint *begin() const { return first; }
  const EntryPoint *end() const { return first + count; }
  bool empty() const { return count == 0; }
};

// The table of `kind`; empty for a kind that does not exist.
EntryTable entryPointsOf(int32_t kind);

// The entry-point and export-name slots of a node, kind-independent.
inline void *&entrySlot(DBSupLoadedNode *node, const EntryPoint &ep) {
  return node->slots.raw[ep.entrySlot];
}
inline astring *nameSlot(const DBSupLoadedNode *node, const EntryPoint &ep) {
  return static_cast<astring *>(node->slots.raw[ep.nameSlot]);
}

// Unlinks and forgets the entry points of `entries` (taken newest first)
// that the node holds, freeing each export-name copy.
void unlinkEntryPoints(DBSupLoadedNode *node, EntryTable entries);

}  // namespace qxadb
