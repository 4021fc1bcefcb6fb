// Where an installed tree keeps its files, found from where this library
// lies: a tree installed under any prefix, or moved after installation,
// finds its configuration and plugins with no setting.
#include "install_dirs.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qxacs.h"

// From this library's directory: relative paths, computed from the
// install directories at configure time, or an absolute configuration
// directory (/etc/qxa for the prefix /usr).
#if !defined(QXACS_CONFIG_DIR_FROM_LIBDIR) || !defined(QXACS_PLUGIN_DIR_FROM_LIBDIR) || \
    !defined(QXACS_VERSION)
#error "the build defines the install's directories and the version (src/CMakeLists.txt)"
#endif

namespace {

struct InstallDirs {
  std::string config;
  std::string plugins;
  std::string helper;
};

// An address inside this library, whoever calls: the address of an
// exported function could be a host's own PLT entry.
const int kAnchor = 0;

// The directory of this library's own file, absolute and with symbolic
// links resolved, or "" when the loader cannot tell. The file itself is
// resolved, not only its directory: a link to it from elsewhere (the
// install's libraries linked into /usr/local/lib) must still lead to the
// install's files. A relative name (LD_LIBRARY_PATH=lib) is taken from
// the working directory of this moment, the library's load.
std::filesystem::path libraryDir() {
  Dl_info info{};
  if (dladdr(&kAnchor, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
    return {};
  }
  std::filesystem::path file(info.dli_fname);
  if (char *real = realpath(info.dli_fname, nullptr)) {
    file = real;
    free(real);
  }
  std::error_code ec;
  file = std::filesystem::absolute(file, ec);
  return ec ? std::filesystem::path() : file.parent_path();
}

std::string below(const std::filesystem::path &libdir, const char *path) {
  const std::filesystem::path p(path);
  return p.is_absolute() ? p.string() : (libdir / p).lexically_normal().string();
}

InstallDirs locate() {
  const std::filesystem::path libdir = libraryDir();
  return {below(libdir, QXACS_CONFIG_DIR_FROM_LIBDIR), below(libdir, QXACS_PLUGIN_DIR_FROM_LIBDIR),
          libdir.empty() ? std::string() : (libdir / "qxa" / "qxadb-plugin-helper").string()};
}

const InstallDirs &installDirs() {
  static const InstallDirs dirs = locate();
  return dirs;
}

// Found at load: the loader may name the library by a path relative to
// the working directory of that moment, which the host may change before
// it asks, to a directory of someone else's.
[[maybe_unused]] const InstallDirs &kAtLoad = installDirs();

}  // namespace

const astring *FWKGetVersion(void) { return QXACS_VERSION; }
const astring *FWKGetInstallConfigDir(void) { return installDirs().config.c_str(); }
const astring *FWKGetInstallPluginDir(void) { return installDirs().plugins.c_str(); }

const std::string &qxacs::helperProgramPath() { return installDirs().helper; }
