#include "entry_points.h"

#include <array>

namespace qxadb {
namespace {

// Slot numbers of the two views of the record.
enum PluginSlot : size_t {
  kSendCmd,
  kFreeData,
  kSendCmdName,
  kFreeDataName,
  kSendCmdW,
  kFreeDataW,
  kSendCmdWName,
  kFreeDataWName
};
enum ClipSlot : size_t {
  kGetRequiredUserRights,
  kSendRequest,
  kFreeResponse,
  kDestroyCLIP,
  kSendRequestName,
  kFreeResponseName,
  kGetRequiredUserRightsName,
  kDestroyCLIPName
};

// At least one send and at least one free, of either width.
constexpr std::array kPluginEntries = {
    EntryPoint{"%s_sendCmd", kSendCmd, kSendCmdName, false},
    EntryPoint{"%s_sendCmdW", kSendCmdW, kSendCmdWName, true},
    EntryPoint{"%s_freeData", kFreeData, kFreeDataName, false},
    EntryPoint{"%s_freeDataW", kFreeDataW, kFreeDataWName, true},
};

// All four are required.
constexpr std::array kClipEntries = {
    EntryPoint{"%s_sendRequest", kSendRequest, kSendRequestName, true},
    EntryPoint{"%s_freeResponse", kFreeResponse, kFreeResponseName, true},
    EntryPoint{"%s_getRequiredUserRights", kGetRequiredUserRights, kGetRequiredUserRightsName,
               true},
    EntryPoint{"%s_destroyCLIP", kDestroyCLIP, kDestroyCLIPName, true},
};

static_assert(offsetof(DBSupLoadedNode, slots.plugin.pfnSendCmdW) ==
              offsetof(DBSupLoadedNode, slots.raw) + kSendCmdW * sizeof(void *));
static_assert(offsetof(DBSupLoadedNode, slots.clip.pszDestroyCLIPName) ==
              offsetof(DBSupLoadedNode, slots.raw) + kDestroyCLIPName * sizeof(void *));

}  // namespace

EntryTable entryPointsOf(int32_t kind) {
  switch (kind) {
    case DBSUP_NODE_TYPE_PLUGIN:
      return {kPluginEntries.data(), kPluginEntries.size()};
    case DBSUP_NODE_TYPE_CLIP:
      return {kClipEntries.data(), kClipEntries.size()};
    default:
      return {};
  }
}

void unlinkEntryPoints(DBSupLoadedNode *node, EntryTable entries) {
  for (const EntryPoint *it = entries.end(); it != entries.begin();) {
    const EntryPoint &ep = *--it;
    void *&entry = entrySlot(node, ep);
    astring *name = nameSlot(node, ep);
    if (entry == nullptr) {
      continue;
    }
    // Without its name copy no unlink is possible; a loader node always
    // has one.
    if (name != nullptr) {
      FWKLibUnLinkFromExportFN(&node->library, name);
      FWKFreeMem(name);
    }
    entry = nullptr;
    node->slots.raw[ep.nameSlot] = nullptr;
  }
}

}  // namespace qxadb
