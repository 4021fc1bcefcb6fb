// Doubly-linked lists whose field layout callers may walk directly.
#include <new>

#include "qxacs.h"
#include "trace.h"

extern "C" {

// Empty braces zero the fields, so a new list starts with null ends and a count of 0. Returns null
// when memory runs out.
QXACS_API FWKDLList *FWKDLListAlloc(void) {
  QXACS_NOTE(DLListAlloc, nullptr, 0);
  if (QXACS_FAIL(DLListAlloc)) {
    return nullptr;
  }
  return new (std::nothrow) FWKDLList{};
}

// Frees the list record alone. Entries still linked are not freed, so take them out first.
QXACS_API void FWKDLListFree(FWKDLList *list) {
  QXACS_NOTE(DLListFree, nullptr, list);
  delete list;
}

QXACS_API FWKDLListEntry *FWKDLListEntryAlloc(void *data) {
  QXACS_NOTE(DLListEntryAlloc, nullptr, data);
  if (QXACS_FAIL(DLListEntryAlloc)) {
    return nullptr;
  }
  auto *entry = new (std::nothrow) FWKDLListEntry{};
  if (entry != nullptr) {
    entry->pData = data;
  }
  return entry;
}

QXACS_API void FWKDLListEntryFree(FWKDLListEntry *entry) {
  QXACS_NOTE(DLListEntryFree, nullptr, entry);
  delete entry;
}

// The entry must not be in a list already, since both its links are overwritten. On an empty list
// it becomes head and tail alike.
QXACS_API void FWKDLListInsertEntryAtTail(FWKDLList *list, FWKDLListEntry *entry) {
  QXACS_NOTE(DLListInsertEntryAtTail, nullptr, entry);
  if (list == nullptr || entry == nullptr) {
    return;
  }
  entry->pNext = nullptr;
  entry->pPrev = list->pTail;
  if (list->pTail != nullptr) {
    list->pTail->pNext = entry;
  } else {
    list->pHead = entry;
  }
  list->pTail = entry;
  ++list->count;
}

// A null neighbour marks an end of the list, so that end moves instead: with A, B linked,
// unlinking A makes B the head and clears its pPrev. The entry must belong to this list; nothing
// here checks it.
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
  entry->pNext = nullptr;
  entry->pPrev = nullptr;
  --list->count;
}

QXACS_API FWKDLListEntry *FWKDLListRemoveEntryAtHead(FWKDLList *list) {
  QXACS_NOTE(DLListRemoveEntryAtHead, nullptr, list);
  if (list == nullptr || list->pHead == nullptr) {
    return nullptr;
  }
  // The entry passes to the caller, to be freed or inserted again.
  FWKDLListEntry *entry = list->pHead;
  unlinkEntry(list, entry);
  return entry;
}

QXACS_API void FWKDLListDeleteEntry(FWKDLList *list, FWKDLListEntry *entry) {
  QXACS_NOTE(DLListDeleteEntry, nullptr, entry);
  if (list == nullptr || entry == nullptr) {
    return;
  }
  unlinkEntry(list, entry);
  // What pData points to is not freed.
  delete entry;
}

}  // extern "C"
