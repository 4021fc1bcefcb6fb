#include "check_child.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "load_probe.h"
#include "qxadb.h"

namespace qxadb::cli {
namespace {

// Each string in a heap block of exactly its size, so that a plugin that
// reads past the end leaves the block (valgrind sees it).
template <class Char>
class OwnedVector {
 public:
  explicit OwnedVector(const std::vector<std::basic_string<Char>> &args) {
    for (const auto &a : args) {
      auto block = std::make_unique<Char[]>(a.size() + 1);
      std::copy(a.begin(), a.end(), block.get());
      block[a.size()] = 0;
      pointers_.push_back(block.get());
      blocks_.push_back(std::move(block));
    }
  }
  int32_t count() const { return static_cast<int32_t>(pointers_.size()); }
  Char **data() { return pointers_.data(); }

 private:
  std::vector<std::unique_ptr<Char[]>> blocks_;
  std::vector<Char *> pointers_;
};

void *loadAsHost(const CheckOptions &o) {
  return o.clip ? DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, o.name.c_str())
                : QXDBPluginGetIDByName(o.name.c_str());
}

std::string answerLine(bool answered, size_t length) {
  return answered ? "answered " + std::to_string(length) : std::string("none");
}

// A NULL response is handed back too: the free entry points take NULL.
std::string sendNarrow(void *node, const std::vector<std::string> &vector, bool clip) {
  OwnedVector<char> v(vector);
  char *response = clip ? DBSupCallNodeSend(node, v.count(), v.data())
                        : QXDBPluginSendCmd(node, v.count(), v.data());
  std::string line = answerLine(response != nullptr, response ? std::strlen(response) : 0);
  if (clip) {
    DBSupCallNodeFree(node, response);
    line +=
        " rights " + std::to_string(DBSupCallNodeGetRequiredUserRights(node, v.count(), v.data()));
    DBSupCallNodeDestroy(node);
  } else {
    QXDBPluginFreeData(node, response);
  }
  return line;
}

std::string sendWide(void *node, const std::vector<std::u16string> &vector) {
  OwnedVector<char16_t> v(vector);
  ustring *response = QXDBPluginSendCmdW(node, v.count(), reinterpret_cast<ustring **>(v.data()));
  size_t units = 0;
  while (response != nullptr && response[units] != 0) {
    ++units;
  }
  const std::string line = answerLine(response != nullptr, units);
  QXDBPluginFreeDataW(node, response);
  return line;
}

}  // namespace

int runProbe(const CheckOptions &o) {
  const auto *record = static_cast<const DBSupLoadedNode *>(loadAsHost(o));
  if (record == nullptr) {
    // The library's reason, one line, for the parent to tell.
    reportLine(std::string("not loaded ") + FWKGetLastReason());
    return kChildNotLoaded;
  }
  const bool plugin = record->type == DBSUP_NODE_TYPE_PLUGIN;
  reportLine(std::string("loaded ") + (plugin && record->slots.plugin.pfnSendCmd ? "1 " : "0 ") +
             (plugin && record->slots.plugin.pfnSendCmdW ? "1 " : "0 ") +
             (runsIsolated(record) ? "1 " : "0 ") + (runsSandboxed(record) ? "1" : "0"));
  return 0;
}

int runCase(const CheckOptions &o, const PlannedCase &c) {
  void *node = loadAsHost(o);
  if (node == nullptr) {
    reportLine("not loaded");
    return kChildNotLoaded;
  }
  // A reason recorded during the calls says that one failed in the
  // framework: the helper process of an isolated plugin died or ran past
  // its deadline. Told after a tab on the answer's line: the report is the
  // child's last line alone.
  FWKSetLastReason("%s", "");
  std::string line = o.wide ? sendWide(node, wideVector(c, o.command))
                            : sendNarrow(node, narrowVector(c, o.command), o.clip);
  const std::string why = FWKGetLastReason();
  if (!why.empty()) {
    line += std::string("\t") + kFailedInFramework + why;
  }
  reportLine(line);
  return 0;
}

}  // namespace qxadb::cli
