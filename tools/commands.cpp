#include "commands.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "qxadb.h"
#include "utf16.h"

namespace qxadb::cli {
namespace {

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

int noPlugin(const std::string &name) {
  std::cerr << "qxadb: plugin '" << name << "' could not be loaded (try: qxadb doctor " << name
            << ")\n";
  return 1;
}

int noResponse(const std::string &name) {
  std::cerr << "qxadb: plugin '" << name << "' gave no response\n";
  return 1;
}

// The section names of the provider file, in order.
std::vector<std::string> providerSections() {
  std::ifstream in(configDir() + "/qxprv32.ini");
  std::vector<std::string> sections;
  std::string line;
  while (std::getline(in, line)) {
    const size_t open = line.find_first_not_of(" \t");
    const size_t close = line.find(']');
    if (open != std::string::npos && line[open] == '[' && close != std::string::npos &&
        close > open) {
      std::string name = line.substr(open + 1, close - open - 1);
      const size_t b = name.find_first_not_of(" \t");
      const size_t e = name.find_last_not_of(" \t");
      sections.push_back(b == std::string::npos ? "" : name.substr(b, e - b + 1));
    }
  }
  return sections;
}

}  // namespace

int send(const std::string &name, const std::vector<std::string> &args) {
  void *node = QXDBPluginGetIDByName(name.c_str());
  if (node == nullptr) {
    return noPlugin(name);
  }
  Vector v(args);
  char *response = QXDBPluginSendCmd(node, v.count(), v.pointers.data());
  if (response == nullptr) {
    return noResponse(name);
  }
  std::cout << response << "\n";
  QXDBPluginFreeData(node, response);
  return 0;
}

int sendWide(const std::string &name, const std::vector<std::string> &args) {
  void *node = QXDBPluginGetIDByName(name.c_str());
  if (node == nullptr) {
    return noPlugin(name);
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
    return noPlugin(name);
  }
  Vector v(args);
  char *response = DBSupCallNodeSend(node, v.count(), v.pointers.data());
  if (response == nullptr) {
    return noResponse(name);
  }
  std::cout << response << "\n";
  DBSupCallNodeFree(node, response);
  return 0;
}

int rights(const std::string &name, const std::vector<std::string> &args) {
  void *node = DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, name.c_str());
  if (node == nullptr) {
    return noPlugin(name);
  }
  Vector v(args);
  const uint32_t needed = DBSupCallNodeGetRequiredUserRights(node, v.count(), v.pointers.data());
  std::cout << needed << "\n";
  return 0;
}

int installed(const std::string &name) {
  const bool yes = QXDBPluginInstalledByName(name.c_str()) != 0;
  std::cout << name << (yes ? " is installed\n" : " is not installed\n");
  return yes ? 0 : 1;
}

int list() {
  const auto sections = providerSections();
  if (sections.empty()) {
    std::cout << "no plugins named in " << configDir() << "/qxprv32.ini\n";
    return 0;
  }
  for (const std::string &name : sections) {
    const bool isInstalled = QXDBPluginInstalledByName(name.c_str()) != 0;
    const bool loadable = isInstalled && QXDBPluginGetIDByName(name.c_str()) != nullptr;
    std::cout << name << "\t" << (isInstalled ? "installed" : "not installed") << "\t"
              << (loadable ? "loadable" : "not loadable") << "\n";
  }
  return 0;
}

int chassis() {
  const bool modular = QXDBCheckModularChassis() != 0;
  std::cout << (modular ? "modular\n" : "not modular\n");
  return modular ? 0 : 1;
}

std::string configDir() {
  const char *dir = secure_getenv("QXA_CONFIG_DIR");
  return dir != nullptr ? dir : QXADB_DEFAULT_CONFIG_DIR;
}

std::vector<std::string> pluginDirs() {
  std::vector<std::string> dirs;
  if (const char *path = secure_getenv("QXA_PLUGIN_PATH")) {
    std::stringstream items(path);
    std::string item;
    while (std::getline(items, item, ':')) {
      if (!item.empty() && item.front() == '/') {
        dirs.push_back(item);
      }
    }
  }
  dirs.emplace_back(QXADB_DEFAULT_PLUGIN_DIR);
  return dirs;
}

}  // namespace qxadb::cli
