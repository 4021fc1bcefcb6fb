// Doubly-linked lists whose field layout callers may walk directly.
#include <new>

#include "qxacs.h"
#include "report/report.h"

namespace {
// Sets the reason and gives a null of the caller's pointer type, so an allocation failure can be
// returned in one expression.
template <class T>
T *outOfMemory(const char *what) {
  qxacs::reason::fail("cannot allocate %s: out of memory", what);
  return nullptr;
}
}  // namespace

extern "C" {

QXACS_API FWKDLList *FWKDLListAlloc(void) {
  QXACS_NOTE(DLListAlloc, nullptr, 0);
  // The braces zero the fields, so a new list starts with null ends and count 0.
  auto *list = QXACS_FAIL(DLListAlloc) ? nullptr : new (std::nothrow) FWKDLList{};
  return list != nullptr ? list : outOfMemory<FWKDLList>("a list");
}

QXACS_API void FWKDLListFree(FWKDLList *list) {
  QXACS_NOTE(DLListFree, nullptr, list);
  // Frees the list record alone; entries still linked are the caller's to remove and free
  // beforehand.
  delete list;
}

QXACS_API FWKDLListEntry *FWKDLListEntryAlloc(void *data) {
  QXACS_NOTE(DLListEntryAlloc, nullptr, data);
  auto *entry = QXACS_FAIL(DLListEntryAlloc) ? nullptr : new (std::nothrow) FWKDLListEntry{};
  if (entry == nullptr) {
    return outOfMemory<FWKDLListEntry>("a list entry");
  }
  // Only the pointer is stored, and no function here frees what it points to.
  entry->pData = data;
  return entry;
}

QXACS_API void FWKDLListEntryFree(FWKDLListEntry *entry) {
  QXACS_NOTE(DLListEntryFree, nullptr, entry);
  delete entry;
}

QXACS_API void FWKDLListInsertEntryAtTail(FWKDLList *list, FWKDLListEntry *entry) {
  QXACS_NOTE(DLListInsertEntryAtTail, nullptr, entry);
  if (list == nullptr || entry == nullptr) {
    return;
  }
  // The entry's old links are overwritten, so it must not be in a list at this point.
  entry->pNext = nullptr;
  entry->pPrev = list->pTail;
  if (list->pTail != nullptr) {
    list->pTail->pNext = entry;
  } else {
    list->pHead = entry;
  }
  list->pTail = entry;
  ++list->count;
  if (qxacs::trace::on()) {
    qxacs::trace::line(qxacs::trace::Status::Ok, "list entry appended, %zu in the list",
                       list->count);
  }
}

// The entry must belong to this list: a null neighbour is taken to mean the list's own end, and
// count drops without a check. Removing the sole entry takes both else branches and leaves head
// and tail null.
static void unlinkEntry(FWKDLList *list, FWKDLListEntry *entry) {
  if (entry->pPrev != nullptr) {
    entry->pPrev->pNext = entry->pNext;
  } else {
    list->pHead = entry->pNext;
  }
  if (entry->pNext != nullptr) {
    entry->pNext->pPrev = entry->pPrev;
  } else {
    list->pTail = entry->pPrev;
  }
  // Cleared so that a removed entry cannot lead a caller back into the list.
  entry->pNext = nullptr;
  entry->pPrev = nullptr;
  --list->count;
}

QXACS_API FWKDLListEntry *FWKDLListRemoveEntryAtHead(FWKDLList *list) {
  QXACS_NOTE(DLListRemoveEntryAtHead, nullptr, list);
  if (list == nullptr || list->pHead == nullptr) {
    return nullptr;
  }
  FWKDLListEntry *entry = list->pHead;
  unlinkEntry(list, entry);
  // The entry now belongs to the caller, to insert again or free.
  return entry;
}

QXACS_API void FWKDLListDeleteEntry(FWKDLList *list, FWKDLListEntry *entry) {
  QXACS_NOTE(DLListDeleteEntry, nullptr, entry);
  if (list == nullptr || entry == nullptr) {
    return;
  }
  // Must come before the delete, since it reads the entry's links.
  unlinkEntry(list, entry);
  delete entry;
}

}  // extern "C"
