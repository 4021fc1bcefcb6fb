// qxadb doctor: why a plugin does or does not load, step by step, in the
// order the library takes them.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "commands.h"
#include "qxadb.h"
#include "settings.h"

namespace qxadb::cli {
namespace {

bool lettersAndDigits(const std::string &name) { return FWKIsASCIIAlphaNumeric(name.c_str()) == 0; }

std::string lower(std::string s) {
  strlwr(s.data());
  return s;
}

void step(bool ok, const std::string &text) {
  std::cout << (ok ? "  ok    " : "  FAIL  ") << text << "\n";
}
void note(const std::string &text) { std::cout << "  --    " << text << "\n"; }

bool installationCheck(const std::string &name) {
  std::cout << "installation check\n";
  if (DBSupFindLoadedNodeByName(name.c_str()) != nullptr) {
    step(true, "already loaded in this process");
    return true;
  }
  note("not loaded in this process");
  if (std::getenv("MNF_BYPASS_PLUGIN_INSTALL_CHECK") != nullptr) {
    step(true, "MNF_BYPASS_PLUGIN_INSTALL_CHECK is set: every plugin counts as installed");
    return true;
  }
  note("MNF_BYPASS_PLUGIN_INSTALL_CHECK is not set");
  const std::string file = qxacs::configDir() + "/qxprv32.ini";
  if (access(file.c_str(), R_OK) != 0) {
    step(false, file + " cannot be read");
    return false;
  }
  char value[256];
  uint32_t size = sizeof value;
  const bool found =
      FWKReadINIFileValue(name.c_str(), "app", 1, value, &size, nullptr, 0, "qxprv32.ini", 1) == 0;
  step(found, file + (found ? ": section [" + name + "] holds the key app"
                            : ": no key app in a section [" + name + "] (names keep their case)"));
  return found;
}

// Where the framework looks for the file, and what it finds there.
void *locate(const std::string &file) {
  std::cout << "library file " << file << "\n";
  for (const std::string &dir : qxacs::pluginDirs()) {
    const std::string path = dir + "/" + file;
    if (access(path.c_str(), F_OK) != 0) {
      note("not in " + dir);
      continue;
    }
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    step(handle != nullptr, handle != nullptr
                                ? "found " + path
                                : "found " + path + " but it does not load: " + dlerror());
    return handle;
  }
  void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  step(handle != nullptr, handle != nullptr
                              ? "found by the dynamic loader's own search"
                              : std::string("not found by the dynamic loader: ") + dlerror());
  return handle;
}

bool entryPoints(void *handle, const std::string &name, bool clip) {
  std::cout << "entry points ("
            << (clip ? "CLI-plugin kind: all four" : "plugin kind: a send and a free") << ")\n";
  auto has = [&](const char *entry) {
    const std::string symbol = name + "_" + entry;
    const bool found = dlsym(handle, symbol.c_str()) != nullptr;
    std::cout << (found ? "  found   " : "  missing ") << symbol << "\n";
    return found;
  };
  if (clip) {
    bool all = true;
    for (const char *e : {"sendRequest", "freeResponse", "getRequiredUserRights", "destroyCLIP"}) {
      all = has(e) && all;
    }
    return all;
  }
  // Each is listed, so every lookup runs.
  const bool sendCmd = has("sendCmd");
  const bool sendCmdW = has("sendCmdW");
  const bool freeData = has("freeData");
  const bool freeDataW = has("freeDataW");
  return (sendCmd || sendCmdW) && (freeData || freeDataW);
}

}  // namespace

int doctor(const std::string &name) {
  std::cout << "plugin " << name << "\n";
  if (!lettersAndDigits(name)) {
    step(false, "the name must be ASCII letters and digits only");
    return 1;
  }
  step(true, "the name is ASCII letters and digits");
  const std::string low = lower(name);
  const bool isInstalled = installationCheck(name);
  void *handle = locate("lib" + low + ".so");
  bool plugin = false;
  bool clip = false;
  if (handle != nullptr) {
    plugin = entryPoints(handle, low, false);
    clip = entryPoints(handle, low, true);
    dlclose(handle);
  }
  std::cout << "verdict\n";
  step(isInstalled && plugin, isInstalled && plugin ? "loads as a plugin (QXDBPluginGetIDByName)"
                                                    : "does not load as a plugin");
  step(clip, clip ? "loads as a CLI plugin" : "does not load as a CLI plugin");
  return (isInstalled && plugin) || clip ? 0 : 1;
}

}  // namespace qxadb::cli
