#include "entry_points.h"

#include <iterator>

namespace qxadb {
namespace {

// The slot of a field of the record's slots, as an index of its raw view.
#define QXADB_SLOT(field) \
  ((offsetof(DBSupLoadedNode, slots.field) - offsetof(DBSupLoadedNode, slots.raw)) / sizeof(void *))

constexpr EntryPoint kEntryPoints[] = {
#define QXADB_ENTRY_POINT(kind, entry, entryField, nameField, required, alternatives) \
  EntryPoint{DBSUP_NODE_TYPE_##kind, #entry,   "%s_" #entry, QXADB_SLOT(entryField),  \
             QXADB_SLOT(nameField),  required, alternatives},
#include "entry_points.def"
#undef QXADB_ENTRY_POINT
};

constexpr bool everySlotIsOfTheRecord() {
  for (const EntryPoint &ep : kEntryPoints) {
    if (ep.entrySlot >= DBSUP_NODE_SLOT_COUNT || ep.nameSlot >= DBSUP_NODE_SLOT_COUNT ||
        ep.entrySlot == ep.nameSlot) {
      return false;
    }
  }
  return true;
}
static_assert(everySlotIsOfTheRecord());

// Rows of one kind are adjacent, so a kind's table is one range.
constexpr bool kindsAreAdjacent() {
  const size_t n = sizeof kEntryPoints / sizeof kEntryPoints[0];
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 2; j < n; ++j) {
      if (kEntryPoints[i].kind == kEntryPoints[j].kind &&
          kEntryPoints[j - 1].kind != kEntryPoints[i].kind) {
        return false;
      }
    }
  }
  return true;
}
static_assert(kindsAreAdjacent());

// The row of the entry point held in `slot`; the table has one for each
// send slot.
constexpr size_t rowOfSlot(size_t slot) {
  size_t row = 0;
  while (row < std::size(kEntryPoints) && kEntryPoints[row].entrySlot != slot) {
    ++row;
  }
  return row;
}
constexpr size_t kPluginSend = rowOfSlot(QXADB_SLOT(plugin.pfnSendCmd));
constexpr size_t kPluginSendW = rowOfSlot(QXADB_SLOT(plugin.pfnSendCmdW));
static_assert(kPluginSend < std::size(kEntryPoints) && kPluginSendW < std::size(kEntryPoints));
#undef QXADB_SLOT

}  // namespace

const EntryPoint &pluginSend(bool wide) { return kEntryPoints[wide ? kPluginSendW : kPluginSend]; }

EntryTable entryPointsOf(int32_t kind) {
  EntryTable table;
  for (const EntryPoint &ep : kEntryPoints) {
    if (ep.kind == kind) {
      if (table.first == nullptr) {
        table.first = &ep;
      }
      ++table.count;
    }
  }
  return table;
}

bool Needs::met(const EntryPoint &ep, bool linked) {
  if (ep.required) {
    return linked;
  }
  groupHasOne_ = groupHasOne_ || linked;
  const EntryPoint *next = &ep + 1;
  if (next != table_.end() && next->alternatives == ep.alternatives) {
    return true;
  }
  const bool one = groupHasOne_;
  groupHasOne_ = false;
  return one;
}

}  // namespace qxadb
