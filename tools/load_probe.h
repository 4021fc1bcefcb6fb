// A load tried in a child process, so that a plugin whose constructor
// crashes or hangs ends the child, not the front end: each plugin that
// `list` or `doctor` tries is one line's verdict, and every line prints.
#pragma once

#include <functional>
#include <string>

namespace qxadb::cli {

// Seconds a load may take before it counts as hung.
constexpr double kLoadLimit = 10;

struct LoadProbe {
  bool loads = false;
  std::string reason;      // the library's, or how the child ended
  bool isolated = false;   // it loaded in a helper process
  bool sandboxed = false;  // that helper runs sandboxed
  bool answered = false;   // the library answered: the child neither crashed nor hung
};

// Whether the loaded node's plugin runs in a helper process: the backend
// that filled its library record says.
bool runsIsolated(const void *node);

// Whether that helper runs sandboxed: the mark beside it.
bool runsSandboxed(const void *node);

// Runs `load` (which returns the node, or null with the library's reason
// recorded) in a child process.
LoadProbe probeLoad(const std::function<void *()> &load);

}  // namespace qxadb::cli
