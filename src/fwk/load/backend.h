// One way of loading a plugin library, behind FWKLibLoad and the calls
// that follow it: a record's pHandle points at what the backend that
// loaded it made, which names the backend's operations, so that each call
// after the load reaches the same backend without asking again.
#pragma once

#include <string>

#include "qxacs.h"

namespace qxacs::backend {

struct Ops;

// What a record's pHandle points at; each backend's own record starts so.
struct Loaded {
  const Ops *ops;
};

struct Ops {
  bool isolated;  // the plugin runs in a helper process
  // The entry point, or null with the thread's reason.
  void *(*link)(Loaded *loaded, const char *exportName);
  // Unloads and frees `loaded`.
  void (*unload)(Loaded *loaded);
  // The plugin file, for the trace.
  std::string (*fileOf)(const Loaded *loaded);
  bool sandboxed;  // that helper process runs sandboxed
};

inline Loaded *loadedOf(const FWKLibHandle &library) {
  return static_cast<Loaded *>(library.pHandle);
}

// Whether a record that FWKLibLoad filled holds a plugin that runs in a
// helper process (the front end shows which do).
inline bool runsIsolated(const FWKLibHandle &library) {
  return library.pHandle != nullptr && loadedOf(library)->ops->isolated;
}

// Whether it runs there sandboxed.
inline bool runsSandboxed(const FWKLibHandle &library) {
  return library.pHandle != nullptr && loadedOf(library)->ops->sandboxed;
}

}  // namespace qxacs::backend
