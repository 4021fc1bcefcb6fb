#include "commands.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string_view>

#include "core/qxadb_internal.h"
#include "qxacs_internal.h"
#include "qxadb.h"
#include "utf16.h"

namespace qxadb::cli {
namespace {

using qxacs::shownName;

// The arguments as the mutable vector the interface takes.
struct Vector {
  explicit Vector(const std::vector<std::string> &args) : storage(args) {
    for (std::string &s : storage) {
      pointers.push_back(s.data());
    }
  }
  int32_t count() const { return static_cast<int32_t>(pointers.size()); }
  std::vector<std::string> storage;
  std::vector<char *> pointers;
};

// Right after a failed load: the library's reason.
int doesNotLoad(const std::string &name, const char *as = "") {
  std::cerr << "qxadb: plugin " << shownName(name) << " does not load" << as << ": "
            << FWKGetLastReason() << nameHint(name) << "\n";
  return 1;
}

// The library's reason, cleared before a call, so that what it holds after
// the call tells a call that failed in the framework (the helper process
// of an isolated plugin died or ran past its deadline) from a plugin that
// answered nothing.
void clearReason() { FWKSetLastReason("%s", ""); }
std::string callFailure() {
  const char *reason = FWKGetLastReason();
  return reason != nullptr ? reason : "";
}

int noResponse(const std::string &name) {
  const std::string why = callFailure();
  std::cerr << "qxadb: plugin " << shownName(name) << " gave no response"
            << (why.empty() ? "" : ": ") << why << "\n";
  return 1;
}

int lacks(const std::string &name, const char *what, const char *instead) {
  std::cerr << "qxadb: plugin " << shownName(name) << " has no " << what
            << " entry point (try: qxadb " << instead << ")\n";
  return 1;
}

DBSupLoadedNode *asNode(void *id) { return static_cast<DBSupLoadedNode *>(id); }

// Sends an 8-bit request through `sendFn`, prints the response and hands
// it back through `freeFn`.
template <class Send, class Free>
int sendAndPrint(const std::string &name, void *node, const std::vector<std::string> &args,
                 Send sendFn, Free freeFn) {
  Vector v(args);
  clearReason();
  char *response = sendFn(node, v.count(), v.pointers.data());
  if (response == nullptr) {
    return noResponse(name);
  }
  std::cout << response << "\n";
  freeFn(node, response);
  return 0;
}

}  // namespace

std::string nameHint(const std::string &name) {
  // dir/libhello.so.1 -> hello
  std::string stem = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
  const size_t so = stem.find(".so");
  if (so == std::string::npos) {
    return "";
  }
  const std::string version = stem.substr(so + 3);
  if (!version.empty() && (version.front() != '.' || !qxacs::names::isLetterOrDigit(version[1]))) {
    return "";
  }
  stem.resize(so);
  if (stem.rfind("lib", 0) == 0 && stem.size() > 3) {
    stem.erase(0, 3);
  }
  if (!qxacs::names::isPluginName(stem) || stem == name) {
    return "";
  }
  return " (a plugin is named without \"lib\" and \".so\": try " + stem + ")";
}

int send(const std::string &name, const std::vector<std::string> &args) {
  void *node = QXDBPluginGetIDByName(name.c_str());
  if (node == nullptr) {
    return doesNotLoad(name);
  }
  if (asNode(node)->type == DBSUP_NODE_TYPE_PLUGIN &&
      asNode(node)->slots.plugin.pfnSendCmd == nullptr) {
    return lacks(name, "8-bit send", "sendw");
  }
  return sendAndPrint(name, node, args, QXDBPluginSendCmd, QXDBPluginFreeData);
}

int sendWide(const std::string &name, const std::vector<std::string> &args) {
  void *node = QXDBPluginGetIDByName(name.c_str());
  if (node == nullptr) {
    return doesNotLoad(name);
  }
  if (asNode(node)->type != DBSUP_NODE_TYPE_PLUGIN ||
      asNode(node)->slots.plugin.pfnSendCmdW == nullptr) {
    return lacks(name, "wide send", "send");
  }
  std::vector<std::u16string> wide;
  for (const std::string &a : args) {
    wide.push_back(toUtf16(a));
  }
  std::vector<ustring *> pointers;
  for (std::u16string &w : wide) {
    pointers.push_back(reinterpret_cast<ustring *>(w.data()));
  }
  clearReason();
  ustring *response =
      QXDBPluginSendCmdW(node, static_cast<int32_t>(pointers.size()), pointers.data());
  if (response == nullptr) {
    return noResponse(name);
  }
  std::cout << toUtf8(response) << "\n";
  QXDBPluginFreeDataW(node, response);
  return 0;
}

int clip(const std::string &name, const std::vector<std::string> &args) {
  void *node = DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, name.c_str());
  if (node == nullptr) {
    return doesNotLoad(name, " as a CLI plugin");
  }
  return sendAndPrint(name, node, args, DBSupCallNodeSend, DBSupCallNodeFree);
}

int rights(const std::string &name, const std::vector<std::string> &args) {
  void *node = DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, name.c_str());
  if (node == nullptr) {
    return doesNotLoad(name, " as a CLI plugin");
  }
  // The registry may hold the name as a plugin of the other kind, which
  // cannot be asked; any number a CLI plugin answers is its own, 7 too.
  if (asNode(node)->type != DBSUP_NODE_TYPE_CLIP) {
    std::cout << "unavailable\n";
    std::cerr << "qxadb: plugin " << shownName(name) << " is loaded, but not as a CLI plugin\n";
    return 1;
  }
  Vector v(args);
  clearReason();
  const uint32_t rights = DBSupCallNodeGetRequiredUserRights(node, v.count(), v.pointers.data());
  std::cout << "required user rights: " << rights;
  if (rights == DBSUP_RIGHTS_UNAVAILABLE) {
    std::cout << " (also the answer of a plugin that cannot be asked)";
  }
  std::cout << "\n";
  const std::string why = callFailure();
  if (!why.empty()) {
    std::cerr << "qxadb: plugin " << shownName(name) << " could not be asked: " << why << "\n";
    return 1;
  }
  return 0;
}

int installed(const std::string &name) {
  const bool yes = QXDBPluginInstalledByName(name.c_str()) != 0;
  if (yes) {
    std::cout << shownName(name) << " is installed\n";
  } else {
    std::cout << shownName(name) << " is not installed: " << FWKGetLastReason() << "\n";
  }
  return yes ? 0 : 1;
}

std::vector<std::string> ignoredSettings() {
  std::vector<std::string> lines;
  for (const std::string &entry : qxacs::ignoredPluginPathEntries()) {
    lines.push_back(std::string(qxacs::kPluginPathVariable) + " entry " + qxacs::quoted(entry) +
                    " ignored: not an absolute directory");
  }
  return lines;
}

std::string versionText() {
  std::string text = std::string("qxadb ") + QXADB_VERSION + ", framework library " +
                     FWKGetVersion() +
                     "\nconfig dir: " + qxacs::printable(std::string(qxacs::configDir())) + "\n";
  for (const std::string_view dir : qxacs::pluginDirs()) {
    text += "plugin dir: " + qxacs::printable(std::string(dir)) + "\n";
  }
  for (const std::string &line : ignoredSettings()) {
    text += line + "\n";
  }
  text.pop_back();  // the caller ends the last line
  return text;
}

int chassis() {
  if (QXDBCheckModularChassis() != 0) {
    std::cout << "modular\n";
    return 0;
  }
  // The check loaded hwsrc if it could; asked again, the registry answers
  // at once, or the load fails again and tells why.
  if (QXDBPluginGetIDByName(qxadb::kChassisPlugin) == nullptr) {
    std::cerr << "qxadb: cannot tell: " << qxadb::kChassisPlugin
              << " does not load: " << FWKGetLastReason() << "\n";
    return 1;
  }
  std::cout << "not modular\n";
  return 1;
}

}  // namespace qxadb::cli
