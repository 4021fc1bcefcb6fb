#include "load_probe.h"

#include "child_process.h"
#include "qxadb.h"

namespace qxadb::cli {
namespace {

constexpr const char *kLoaded = "loaded";
constexpr const char *kNotLoaded = "not loaded ";

}  // namespace

LoadProbe probeLoad(const std::function<void *()> &load) {
  const ChildRun child = runForked(
      [&load] {
        // A reason is one line: the framework escapes what it quotes.
        reportLine(load() != nullptr ? kLoaded : kNotLoaded + std::string(FWKGetLastReason()));
        return 0;
      },
      kLoadLimit);
  const std::string report = child.report.substr(0, child.report.find('\n'));
  if (report == kLoaded) {
    return {true, ""};
  }
  if (report.rfind(kNotLoaded, 0) == 0) {
    return {false, report.substr(std::string(kNotLoaded).size())};
  }
  return {false, "the load ended the process (" + howItEnded(child, kLoadLimit) + ")"};
}

}  // namespace qxadb::cli
