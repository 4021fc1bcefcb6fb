// Isolated plugins: the forwarding entry points and their bindings.
#include "isolated_forwarders.h"

#include <ffi.h>

#include <cstdlib>
#include <vector>

#include "isolated_library.h"
#include "qxadb.h"
#include "report/report.h"

namespace qxacs::isolation {

std::mutex gBindMutex;

// A closure is never freed: a thread may still be on its way through one
// that was unbound, so an unbound one only goes back to be bound again.
struct Forwarder {
  ffi_closure *closure = nullptr;
  void *code = nullptr;
  Shape shape = Shape::kDestroy;
  Library *library = nullptr;  // null once unbound; guarded by gBindMutex
  size_t link = 0;             // guarded by gBindMutex
};

namespace {

// The library bound, with a use taken that keeps it until its call ends,
// and its link in `*link`, read with it: the forwarder may be bound again
// to another library's link as soon as the lock is let go. Null with the
// reason once unbound.
Library *enter(Forwarder *forwarder, size_t *link) {
  Library *library = nullptr;
  {
    std::lock_guard lock(gBindMutex);
    library = forwarder->library;
    *link = forwarder->link;
    if (library != nullptr) {
      library->hold();
    }
  }
  if (library == nullptr) {
    reason::fail("an isolated plugin's entry point called after its unload");
  }
  return library;
}

Answer forward(void *data, void **args) {
  auto *forwarder = static_cast<Forwarder *>(data);
  size_t link = 0;
  Library *library = enter(forwarder, &link);
  if (library == nullptr) {
    return {};
  }
  const int32_t count = args != nullptr ? *static_cast<int32_t *>(args[0]) : 0;
  const auto *vector = args != nullptr ? *static_cast<const void *const **>(args[1]) : nullptr;
  const Answer answer = library->call(link, count, vector);
  Library::release(library);
  return answer;
}

// The closures' handlers: libffi hands each argument by its address and
// takes a result narrower than a word as a whole ffi_arg.
void send(ffi_cif * /*cif*/, void *result, void **args, void *data) {
  *static_cast<void **>(result) = forward(data, args).text;
}

void rights(ffi_cif * /*cif*/, void *result, void **args, void *data) {
  const Answer answer = forward(data, args);
  *static_cast<ffi_arg *>(result) = answer.ok ? answer.value : DBSUP_RIGHTS_UNAVAILABLE;
}

void destroy(ffi_cif * /*cif*/, void * /*result*/, void ** /*args*/, void *data) {
  (void)forward(data, nullptr);
}

using Handler = void (*)(ffi_cif *, void *, void **, void *);

// The shapes that a forwarder takes, with their call interfaces.
struct Kind {
  Shape shape;
  ffi_type *result;
  unsigned argCount;
  Handler handler;
  ffi_cif cif;
  bool ready;
  std::vector<Forwarder *> spare;  // unbound, to be bound again
};

ffi_type *gArgs[] = {&ffi_type_sint32, &ffi_type_pointer};

// Never destroyed: a host may call or unload after the static
// destructors have run.
std::vector<Kind> &kinds() {  // use holding gBindMutex
  static auto *const made = [] {
    auto *list = new std::vector<Kind>{
        {Shape::kSend8, &ffi_type_pointer, 2, &send, {}, false, {}},
        {Shape::kSendW, &ffi_type_pointer, 2, &send, {}, false, {}},
        {Shape::kRights, &ffi_type_uint32, 2, &rights, {}, false, {}},
        {Shape::kDestroy, &ffi_type_void, 0, &destroy, {}, false, {}},
    };
    for (Kind &kind : *list) {
      kind.ready =
          ffi_prep_cif(&kind.cif, FFI_DEFAULT_ABI, kind.argCount, kind.result, gArgs) == FFI_OK;
    }
    return list;
  }();
  return *made;
}

Kind *kindOf(Shape shape) {
  for (Kind &kind : kinds()) {
    if (kind.shape == shape) {
      return kind.ready ? &kind : nullptr;
    }
  }
  return nullptr;
}

Forwarder *makeForwarder(Kind &kind) {
  auto *forwarder = new (std::nothrow) Forwarder;
  if (forwarder == nullptr) {
    return nullptr;
  }
  forwarder->shape = kind.shape;
  forwarder->closure =
      static_cast<ffi_closure *>(ffi_closure_alloc(sizeof(ffi_closure), &forwarder->code));
  if (forwarder->closure == nullptr ||
      ffi_prep_closure_loc(forwarder->closure, &kind.cif, kind.handler, forwarder,
                           forwarder->code) != FFI_OK) {
    if (forwarder->closure != nullptr) {
      ffi_closure_free(forwarder->closure);
    }
    delete forwarder;
    return nullptr;
  }
  return forwarder;
}

}  // namespace

Forwarder *bindForwarder(Shape shape, Library *library, size_t link) {
  std::lock_guard lock(gBindMutex);
  Kind *kind = kindOf(shape);
  if (kind == nullptr) {
    return nullptr;
  }
  Forwarder *forwarder = nullptr;
  if (!kind->spare.empty()) {
    forwarder = kind->spare.back();
    kind->spare.pop_back();
  } else if (forwarder = makeForwarder(*kind); forwarder == nullptr) {
    return nullptr;
  }
  forwarder->library = library;
  forwarder->link = link;
  return forwarder;
}

void *entryOf(const Forwarder *forwarder) { return forwarder->code; }

void keepBound(std::vector<Forwarder *> &bound, Forwarder *forwarder) {
  std::lock_guard lock(gBindMutex);
  bound.push_back(forwarder);
}

void unbindAll(std::vector<Forwarder *> &bound) {
  std::lock_guard lock(gBindMutex);
  for (Forwarder *forwarder : bound) {
    forwarder->library = nullptr;
    // A spare list that cannot grow keeps the closure out of use for good.
    try {
      kindOf(forwarder->shape)->spare.push_back(forwarder);
    } catch (const std::bad_alloc &) {
    }
  }
  bound.clear();
}

void free8(char *response) { std::free(response); }
void freeW(uint16_t *response) { std::free(response); }

}  // namespace qxacs::isolation
