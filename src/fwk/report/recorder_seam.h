// The seam between the framework services and the test recorder.
//
// The production build compiles every hook away. The recording build
// (QXACS_RECORDER, tests only) logs each call with its key argument and
// can make a chosen call fail.
#pragma once

#include <cstdint>
#include <type_traits>

namespace qxacs {

// Every framework function, in the order of the public header: the call
// and the name the recorder shows for it.
#define QXACS_CALLS(X)                                     \
  X(AllocMem, "FWKAllocMem")                               \
  X(FreeMem, "FWKFreeMem")                                 \
  X(AllocContextLock, "FWKAllocContextLock")               \
  X(LockContext, "FWKLockContext")                         \
  X(UnLockContext, "FWKUnLockContext")                     \
  X(FreeContextLock, "FWKFreeContextLock")                 \
  X(DLListAlloc, "FWKDLListAlloc")                         \
  X(DLListFree, "FWKDLListFree")                           \
  X(DLListEntryAlloc, "FWKDLListEntryAlloc")               \
  X(DLListEntryFree, "FWKDLListEntryFree")                 \
  X(DLListInsertEntryAtTail, "FWKDLListInsertEntryAtTail") \
  X(DLListRemoveEntryAtHead, "FWKDLListRemoveEntryAtHead") \
  X(DLListDeleteEntry, "FWKDLListDeleteEntry")             \
  X(LibLoad, "FWKLibLoad")                                 \
  X(LibLinkToExportFN, "FWKLibLinkToExportFN")             \
  X(LibUnLinkFromExportFN, "FWKLibUnLinkFromExportFN")     \
  X(LibUnLoad, "FWKLibUnLoad")                             \
  X(ReadINIFileValue, "FWKReadINIFileValue")               \
  X(GetExportContext, "FWKGetExportContext")               \
  X(SetExportContext, "FWKSetExportContext")               \
  X(ResetExportContext, "FWKResetExportContext")           \
  X(IsASCIIAlphaNumeric, "FWKIsASCIIAlphaNumeric")         \
  X(UniStrlen, "FWKUniStrlen")                             \
  X(Strlwr, "strlwr")                                      \
  X(GetLastReason, "FWKGetLastReason")                     \
  X(SetLastReason, "FWKSetLastReason")

enum class Call : int {
#define QXACS_CALL_ENUM(call, name) call,
  QXACS_CALLS(QXACS_CALL_ENUM)
#undef QXACS_CALL_ENUM
      Count
};

}  // namespace qxacs

#if defined(QXACS_RECORDER)
namespace qxacs::rec {
template <class T>
uintptr_t asWord(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<uintptr_t>(value);
  } else {
    return static_cast<uintptr_t>(value);
  }
}
// Logs one call; `text` may be null, `value` is any word worth seeing.
void note(Call call, const char *text, uintptr_t value);
// True when this call is to fail (only the calls that can fail ask).
bool shouldFail(Call call);
// Allocation and library bookkeeping for balance checks.
void noteAlloc(const void *block);
void noteFree(const void *block);
void noteLibOpen();
void noteLibClose();
}  // namespace qxacs::rec
#define QXACS_NOTE(call, text, value) \
  ::qxacs::rec::note(::qxacs::Call::call, (text), ::qxacs::rec::asWord(value))
#define QXACS_FAIL(call) ::qxacs::rec::shouldFail(::qxacs::Call::call)
#define QXACS_COUNT(what, ptr) ::qxacs::rec::what(ptr)
#define QXACS_COUNT0(what) ::qxacs::rec::what()
#else
#define QXACS_NOTE(call, text, value) ((void)0)
#define QXACS_FAIL(call) false
#define QXACS_COUNT(what, ptr) ((void)0)
#define QXACS_COUNT0(what) ((void)0)
#endif
