// What the framework and the helper process of an isolated plugin say to
// each other. Shared by both sides; nothing here is exported.
//
// The helper starts with six descriptors besides 0-2:
//   3  the plugin library file, as the host checked it
//   4  the call socket, to the process that runs the plugin (the worker)
//   5  the control socket, to the helper's first process (the supervisor)
//   6  a pidfd of the host, or where there is no pidfd_open (valgrind) the
//      read end of a pipe the host holds open: readable once the host ends
//   7  the directory that really holds the plugin file (O_PATH)
//   8  the helper program, as the host checked it and ran it (closed at once)
//
// Every message is a frame: a Header, then `size` bytes.
//
//   worker -> host   kReady, or kLoadFailed (the dynamic loader's text)
//   host -> worker   kLink (an export name)     -> kLinked (arg: link index or kNoLink)
//   host -> worker   kCall (arg: link index)    -> kAnswer (arg: kNull, kText or kValue)
//                    each kCall numbered (call: 1, 2, ... from the helper's start) and
//                    marked (mark: drawn at random by the host, never 0), its kAnswer
//                    numbered and marked the same: a frame that the plugin wrote itself
//                    cannot know the mark of a call not yet asked, so it answers none
//   every other frame is numbered and marked 0
//   supervisor -> host  kEnded (arg: the worker's wait status), or
//                       kStartFailed (its text), then the supervisor ends
//
// A call's payload: the count (u32), then each element as its length in
// units (u32; kNoElement for a null pointer) and its units, without the
// terminator. 8-bit units for 8-bit entry points, UTF-16 units for wide
// ones. kText answers carry the response's units without the terminator;
// kValue answers carry one u32.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

#include "qxadb.h"

namespace qxacs::isolation {

enum Fd : int {
  kPluginFd = 3,
  kCallFd = 4,
  kControlFd = 5,
  kHostFd = 6,
  kDirFd = 7,
  kProgramFd = 8,
  kFirstUnused = 9
};

enum class Op : uint32_t {
  kReady = 1,
  kLoadFailed,
  kLink,
  kLinked,
  kCall,
  kAnswer,
  kEnded,
  kStartFailed,
};

struct Header {
  Op op;
  uint32_t arg;
  uint32_t size;
  uint32_t call;
  uint32_t mark;
};

// The number and mark of one call, which its answer carries back.
struct CallTag {
  uint32_t call = 0;
  uint32_t mark = 0;
};

enum : uint32_t { kNull = 0, kText = 1, kValue = 2 };
inline constexpr uint32_t kNoElement = UINT32_MAX;
inline constexpr uint32_t kNoLink = UINT32_MAX;

// How an entry point is called.
enum class Shape : uint32_t {
  kSend8,    // (int32 count, char **vector) -> char *
  kSendW,    // (int32 count, uint16 **vector) -> uint16 *
  kFree8,    // (char *)
  kFreeW,    // (uint16 *)
  kRights,   // (int32 count, char **vector) -> uint32
  kDestroy,  // ()
};

// The shape of the node's slot type that holds an entry point.
constexpr Shape shapeOfSlot(DBSupSendCmdFn) { return Shape::kSend8; }
constexpr Shape shapeOfSlot(DBSupSendCmdWFn) { return Shape::kSendW; }
constexpr Shape shapeOfSlot(DBSupFreeDataFn) { return Shape::kFree8; }
constexpr Shape shapeOfSlot(DBSupFreeDataWFn) { return Shape::kFreeW; }
constexpr Shape shapeOfSlot(DBSupGetRequiredUserRightsFn) { return Shape::kRights; }
constexpr Shape shapeOfSlot(DBSupDestroyCLIPFn) { return Shape::kDestroy; }

// The plugin entry points by the part of the export name after its last
// '_', from the layer's one list of them.
struct EntryShape {
  std::string_view entry;
  int32_t kind;  // DBSUP_NODE_TYPE_*
  Shape shape;
};

inline constexpr EntryShape kEntryShapes[] = {
#define QXADB_ENTRY_POINT(kind, entry, slot, nameSlot, required, alternatives) \
  {#entry, DBSUP_NODE_TYPE_##kind,                                             \
   shapeOfSlot(decltype(std::declval<DBSupLoadedNode &>().slots.slot){})},
#include "core/entry_points.def"
#undef QXADB_ENTRY_POINT
};

// The row for the export "<name>_<entry>", or null for any other name.
inline const EntryShape *shapeOf(std::string_view exportName) {
  const size_t cut = exportName.rfind('_');
  if (cut == std::string_view::npos || cut == 0) {
    return nullptr;
  }
  const std::string_view entry = exportName.substr(cut + 1);
  for (const EntryShape &row : kEntryShapes) {
    if (row.entry == entry) {
      return &row;
    }
  }
  return nullptr;
}

inline bool isWide(Shape shape) { return shape == Shape::kSendW || shape == Shape::kFreeW; }

// The free entry point that releases a send's response: the one of its
// kind and width; "" for the other entry points.
inline std::string_view freerOf(const EntryShape &send) {
  if (send.shape != Shape::kSend8 && send.shape != Shape::kSendW) {
    return "";
  }
  const Shape freeShape = isWide(send.shape) ? Shape::kFreeW : Shape::kFree8;
  for (const EntryShape &row : kEntryShapes) {
    if (row.kind == send.kind && row.shape == freeShape) {
      return row.entry;
    }
  }
  return "";
}

// Writes the whole frame tagged `tag`, header and up to two pieces of
// payload, without SIGPIPE; false when the peer is gone.
bool sendNumbered(int fd, CallTag tag, Op op, uint32_t arg, const void *first = nullptr,
                  size_t firstSize = 0, const void *second = nullptr, size_t secondSize = 0);

// The same, untagged.
inline bool sendFrame(int fd, Op op, uint32_t arg, const void *first = nullptr,
                      size_t firstSize = 0) {
  return sendNumbered(fd, {}, op, arg, first, firstSize);
}

enum class Sent { kAll, kGone, kLate };

// As sendNumbered, but waits for room in the socket only until `deadline`:
// a peer that stops reading leaves the frame cut, and kLate.
Sent sendNumberedBy(std::chrono::steady_clock::time_point deadline, int fd, CallTag tag, Op op,
                    uint32_t arg, const void *payload, size_t size);

}  // namespace qxacs::isolation
