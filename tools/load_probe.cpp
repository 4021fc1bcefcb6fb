/*
 * Runs a load in a forked child and turns the child's one-line report, or the lack of one, into a
 * LoadProbe. The child words the line in loadReport, and probeLoad matches it in the parent
 * against the same constants.
 */
#include "load_probe.h"

#include "child_process.h"
#include "qxacs_internal.h"
#include "qxadb.h"

namespace qxadb::cli {
namespace {

constexpr const char *kLoaded = "loaded";
constexpr const char *kLoadedIsolated = "loaded isolated";
constexpr const char *kLoadedSandboxed = "loaded sandboxed";
constexpr const char *kNotLoaded = "not loaded ";

std::string loadReport(const void *node) {
  if (node == nullptr) {
    // A reason is one line: the framework escapes what it quotes.
    return kNotLoaded + std::string(FWKGetLastReason());
  }
  // Sandboxed is asked first, as it is the narrower case: probeLoad counts it as isolated too.
  return runsSandboxed(node) ? kLoadedSandboxed : runsIsolated(node) ? kLoadedIsolated : kLoaded;
}

}  // namespace

// The node must not be null: it is dereferenced for its library record.
bool runsSandboxed(const void *node) {
  return qxacs::backend::runsSandboxed(static_cast<const DBSupLoadedNode *>(node)->library);
}

bool runsIsolated(const void *node) {
  return qxacs::backend::runsIsolated(static_cast<const DBSupLoadedNode *>(node)->library);
}

LoadProbe probeLoad(const std::function<void *()> &load) {
  const ChildRun child = runForked(
      [&load] {
        reportLine(loadReport(load()));
        return 0;
      },
      kLoadLimit);
  // Without a newline, find gives npos and the whole report is kept.
  const std::string report = child.report.substr(0, child.report.find('\n'));
  if (report == kLoaded || report == kLoadedIsolated || report == kLoadedSandboxed) {
    return {true, "", report != kLoaded, report == kLoadedSandboxed, true};
  }
  if (report.rfind(kNotLoaded, 0) == 0) {
    return {false, report.substr(std::string(kNotLoaded).size()), false, false, true};
  }
  // No known report arrived, so `answered` stays false and `list` tries no second load.
  if (child.hung) {
    return {false, "the load hung: " + howItEnded(child, kLoadLimit)};
  }
  return {false, "the load ended the process (" + howItEnded(child, kLoadLimit) + ")"};
}

}  // namespace qxadb::cli
