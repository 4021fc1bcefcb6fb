// The entry points of each node kind, in link order, with the slots that
// hold them. The loader links them in this order and a release unlinks
// them in the reverse order, so both follow one table; the front end's
// diagnosis reads the same table.
#pragma once

#include <cstddef>

#include "qxadb.h"

namespace qxadb {

struct EntryPoint {
  int32_t kind;
  const char *entry;   // the export is "<name>_<entry>"
  const char *format;  // the export's name, "%s" the node's lower-case name
  size_t entrySlot;    // slot of the entry point
  size_t nameSlot;     // slot of the export-name copy
  bool required;       // the load fails without it
  int alternatives;    // not required: adjacent rows of which one must link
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

// The plugin kind's send entry point of the 8-bit or the wide pair.
const EntryPoint &pluginSend(bool wide);

// Whether a kind's needs are met, told the entry points in table order.
class Needs {
 public:
  explicit Needs(EntryTable table) : table_(table) {}
  // False when the needs can no longer be met: `ep` is required and not
  // linked, or it ends a group of alternatives none of which is linked.
  bool met(const EntryPoint &ep, bool linked);

 private:
  EntryTable table_;
  bool groupHasOne_ = false;
};

// The entry-point and export-name slots of a node, kind-independent.
inline void *&entrySlot(DBSupLoadedNode *node, const EntryPoint &ep) {
  return node->slots.raw[ep.entrySlot];
}
inline astring *nameSlot(const DBSupLoadedNode *node, const EntryPoint &ep) {
  return static_cast<astring *>(node->slots.raw[ep.nameSlot]);
}

}  // namespace qxadb
