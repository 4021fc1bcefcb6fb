#include "commands.h"

#include <iostream>
#include <string_view>

#include "core/names.h"
#include "ini_parse.h"
#include "qxadb.h"
#include "regular_file.h"
#include "settings.h"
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
  std::vector<std::string> sections;
  const auto text = qxacs::readRegularFile(qxacs::configDir() + "/" + kProviderFile);
  if (text) {
    for (std::string_view name : qxacs::ini::sectionNames(text->view())) {
      sections.emplace_back(name);
    }
  }
  return sections;
}

// Sends an 8-bit request through `sendFn`, prints the response and hands
// it back through `freeFn`.
template <class Send, class Free>
int sendAndPrint(const std::string &name, void *node, const std::vector<std::string> &args,
                 Send sendFn, Free freeFn) {
  if (node == nullptr) {
    return noPlugin(name);
  }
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
  return sendAndPrint(name, QXDBPluginGetIDByName(name.c_str()), args, QXDBPluginSendCmd,
                      QXDBPluginFreeData);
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
  return sendAndPrint(name, DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, name.c_str()), args,
                      DBSupCallNodeSend, DBSupCallNodeFree);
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
    std::cout << "no plugins named in " << qxacs::configDir() << "/" << kProviderFile << "\n";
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
  const bool modular = QXDBCheckModularChassis() != 0;
  std::cout << (modular ? "modular\n" : "not modular\n");
  return modular ? 0 : 1;
}

}  // namespace qxadb::cli
