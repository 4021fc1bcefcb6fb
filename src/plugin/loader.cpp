// The node loader: a plugin name in, a node with its entry points linked
// out, or nothing at all.
#include <cstring>

#include "../core/entry_points.h"
#include "../core/names.h"
#include "../core/node.h"
#include "../core/registry.h"
#include "qxadb.h"

namespace {

using qxadb::formatName;
using qxadb::NameBuffer;

astring *copyOf(const char *text) {
  const size_t size = std::strlen(text) + 1;
  auto *copy = static_cast<astring *>(FWKAllocMem(size));
  if (copy != nullptr) {
    std::memcpy(copy, text, size);
  }
  return copy;
}

bool kindExists(int32_t kind) { return !qxadb::entryPointsOf(kind).empty(); }

void *noName() {
  FWKSetLastReason("no plugin name (a null pointer)");
  return nullptr;
}

// The layer's reason when a kind's needs fail at `last`, where no single
// failed link explains it: an export name too long to look up, or a
// group of alternatives (ending at `last`) none of which links. A
// required entry point whose link failed has the framework's reason.
void needsUnmet(const DBSupLoadedNode *node, const qxadb::EntryTable &table,
                const qxadb::EntryPoint &last) {
  const qxadb::EntryPoint *first = &last;
  while (!last.required && first != table.begin() &&
         (first - 1)->alternatives == last.alternatives) {
    --first;
  }
  NameBuffer file;
  NameBuffer one;
  NameBuffer other;
  formatName(file, qxadb::kLibraryFileFormat, node->name);
  const bool oneCut = !formatName(one, first->format, node->name);
  const bool otherCut = !formatName(other, last.format, node->name);
  // The whole names, as the plugin spells them, for the ones that were cut.
  const char *name = node->name;
  const size_t max = qxadb::kNameMax;
  if (first == &last) {
    if (otherCut) {
      FWKSetLastReason("%s: the export name %s_%s is too long to look up (over %zu characters)",
                       file, name, last.entry, max);
    }
  } else if (oneCut && otherCut) {
    FWKSetLastReason(
        "%s: the export names %s_%s and %s_%s are too long to look up (over %zu characters)", file,
        name, first->entry, name, last.entry, max);
  } else if (oneCut || otherCut) {
    const qxadb::EntryPoint &cut = oneCut ? *first : last;
    FWKSetLastReason(
        "%s exports no %s, and the export name %s_%s is too long to look up (over %zu characters)",
        file, oneCut ? other : one, name, cut.entry, max);
  } else {
    FWKSetLastReason("%s exports neither %s nor %s", file, one, other);
  }
}

// A zero-filled record of `kind` holding the lower-case copy of `name`.
DBSupLoadedNode *newNode(int32_t kind, const astring *name) {
  auto *node = static_cast<DBSupLoadedNode *>(FWKAllocMem(sizeof(DBSupLoadedNode)));
  if (node == nullptr) {
    return nullptr;
  }
  std::memset(node, 0, sizeof *node);
  node->type = kind;
  node->flags = 0;
  node->name = copyOf(name);
  if (node->name == nullptr) {
    FWKFreeMem(node);
    return nullptr;
  }
  strlwr(node->name);
  return node;
}

// Links the kind's entry points in table order; false when a required one
// is missing or a name copy fails. On failure the entry points linked so
// far are still in the node, for the caller to unlink.
bool linkEntryPoints(DBSupLoadedNode *node, NameBuffer &buffer) {
  const qxadb::EntryTable table = qxadb::entryPointsOf(node->type);
  qxadb::Needs needs(table);
  for (const qxadb::EntryPoint &ep : table) {
    // A cut name would be another export's name, or a prefix of it: such
    // an entry point is not looked up and stays empty, as one the plugin
    // lacks.
    const bool whole = formatName(buffer, ep.format, node->name);
    void *entry = whole ? FWKLibLinkToExportFN(&node->library, buffer) : nullptr;
    qxadb::entrySlot(node, ep) = entry;
    if (entry != nullptr) {
      astring *copy = copyOf(buffer);
      if (copy == nullptr) {
        // Linked without a copy: unlink it by the name in the buffer.
        FWKLibUnLinkFromExportFN(&node->library, buffer);
        qxadb::entrySlot(node, ep) = nullptr;
        return false;
      }
      node->slots.raw[ep.nameSlot] = copy;
    }
    if (!needs.met(ep, entry != nullptr)) {
      needsUnmet(node, table, ep);
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" {

QXADB_API void *DBSupNodeLoad(int32_t kind, const astring *name) {
  if (name == nullptr) {
    return noName();
  }
  if (FWKIsASCIIAlphaNumeric(name) != 0) {
    return nullptr;
  }
  if (!kindExists(kind)) {
    FWKSetLastReason("%s: node kind %d is none of %d (plugin) and %d (CLI plugin)", name,
                     static_cast<int>(kind), DBSUP_NODE_TYPE_PLUGIN, DBSUP_NODE_TYPE_CLIP);
    return nullptr;
  }
  // CLI plugins are loaded without asking.
  if (kind == DBSUP_NODE_TYPE_PLUGIN && DBSupPluginInstalledByName(name) == 0) {
    return nullptr;
  }
  DBSupLoadedNode *node = newNode(kind, name);
  if (node == nullptr) {
    return nullptr;
  }
  NameBuffer buffer;
  formatName(buffer, qxadb::kLibraryFileFormat, node->name);
  if (FWKLibLoad(&node->library, buffer) != 0) {
    // Nothing was loaded, so nothing is unloaded.
    qxadb::freeNode(node);
    return nullptr;
  }
  if (!linkEntryPoints(node, buffer)) {
    // A failed load unlinks what it linked, newest first.
    DBSupNodeUnload(node);
    return nullptr;
  }
  return node;
}

QXADB_API void *DBSupLoadNodeByName(int32_t kind, const astring *name) {
  if (name == nullptr) {
    return noName();
  }
  if (void *found = DBSupFindLoadedNodeByName(name)) {
    return found;
  }
  void *node = DBSupNodeLoad(kind, name);
  if (node == nullptr) {
    return nullptr;
  }
  if (!qxadb::registry::append(static_cast<DBSupLoadedNode *>(node))) {
    // Nobody else has seen it; released without the lock.
    DBSupNodeUnload(node);
    return nullptr;
  }
  return node;
}

QXADB_API void *DBSupLoadNodeByPrefix(int32_t kind, const astring *name) {
  if (name == nullptr) {
    return noName();
  }
  NameBuffer cut;
  formatName(cut, "%s", name);
  return DBSupLoadNodeByName(kind, cut);
}

}  // extern "C"
