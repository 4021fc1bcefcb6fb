#include "commands.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string_view>

#include "core/qxadb_internal.h"
#include "qxacs_internal.h"
#include "qxadb.h"
#include "utf16.h"

namespace qxadb::cli {
namespace {

using qxacs::shown;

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
  std::cerr << "qxadb: plugin " << shown(name) << " does not load" << as << ": "
            << FWKGetLastReason() << "\n";
  return 1;
}

int noResponse(const std::string &name) {
  std::cerr << "qxadb: plugin " << shown(name) << " gave no response\n";
  return 1;
}

int lacks(const std::string &name, const char *what, const char *instead) {
  std::cerr << "qxadb: plugin " << shown(name) << " has no " << what << " entry point (try: qxadb "
            << instead << ")\n";
  return 1;
}

DBSupLoadedNode *asNode(void *id) { return static_cast<DBSupLoadedNode *>(id); }

// The provider file and its drop-ins, or nullopt after saying why there
// is none. Files that are there but cannot be read are told and left out.
std::optional<qxacs::config::FileSet> readProviderFiles() {
  qxacs::config::FileSet set = qxacs::config::read(qxacs::configDir(), qxadb::kProviderFile);
  for (const auto &refused : set.refused) {
    std::cerr << "qxadb: cannot read " << refused.path << ": " << refused.why << "\n";
  }
  if (!set.there()) {
    if (set.refused.empty()) {
      std::cerr << "qxadb: cannot read " << set.mainPath << ": " << std::strerror(ENOENT) << "\n";
    }
    return std::nullopt;
  }
  return set;
}

// Sends an 8-bit request through `sendFn`, prints the response and hands
// it back through `freeFn`.
template <class Send, class Free>
int sendAndPrint(const std::string &name, void *node, const std::vector<std::string> &args,
                 Send sendFn, Free freeFn) {
  Vector v(args);
  char *response = sendFn(node, v.count(), v.pointers.data());
  if (response == nullptr) {
    return noResponse(name);
  }
  std::cout << response << "\n";
  freeFn(node, response);
  return 0;
}

}  // namespace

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
    std::cerr << "qxadb: plugin " << shown(name) << " is loaded, but not as a CLI plugin\n";
    return 1;
  }
  Vector v(args);
  std::cout << DBSupCallNodeGetRequiredUserRights(node, v.count(), v.pointers.data()) << "\n";
  return 0;
}

int installed(const std::string &name) {
  const bool yes = QXDBPluginInstalledByName(name.c_str()) != 0;
  if (yes) {
    std::cout << shown(name) << " is installed\n";
  } else {
    std::cout << shown(name) << " is not installed: " << FWKGetLastReason() << "\n";
  }
  return yes ? 0 : 1;
}

int list() {
  const auto set = readProviderFiles();
  if (!set) {
    return 1;
  }
  const auto sections = qxacs::config::sectionNames(*set);
  if (sections.empty()) {
    std::cout << "no plugins named in " << qxacs::config::whatWasRead(*set) << "\n";
    return 0;
  }
  for (const std::string_view section : sections) {
    const std::string name(section);
    const bool isInstalled = QXDBPluginInstalledByName(name.c_str()) != 0;
    std::cout << shown(name) << "\t" << (isInstalled ? "installed" : "not installed") << "\t";
    if (QXDBPluginGetIDByName(name.c_str()) != nullptr) {
      std::cout << "loadable\n";
    } else {
      std::cout << "not loadable: " << FWKGetLastReason() << "\n";
    }
  }
  return 0;
}

std::string versionText() {
  std::string text = std::string("qxadb ") + QXADB_VERSION + ", framework library " +
                     FWKGetVersion() + "\nconfig dir: " + qxacs::configDir() + "\n";
  for (const std::string &dir : qxacs::pluginDirs()) {
    text += "plugin dir: " + dir + "\n";
  }
  text.pop_back();  // CLI11 ends the text with its own newline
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
