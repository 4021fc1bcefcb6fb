// The names the library builds and looks up: plugin library files, export
// names, the provider INI file and the bypass variable. The front end
// uses the same ones.
#pragma once

#include <cstddef>

#include "qxacs.h"

namespace qxadb {

// Names handed to the framework are cut to this many characters.
constexpr size_t kNameMax = 255;
using NameBuffer = char[kNameMax + 1];

// `format` (one "%s" and no other conversion, from this library's own
// tables) applied to `name`, cut to kNameMax characters. "%s" alone cuts
// a name. False when the name was cut.
bool formatName(NameBuffer &buffer, const char *format, const char *name);

// The plugin library of a lower-case name.
constexpr const char *kLibraryFileFormat = "lib%s.so";

// A plugin is installed when its section of this file, in the framework's
// configuration directory, holds this key.
constexpr const char *kProviderFile = FWK_PROVIDER_INI_FILE;
constexpr const char *kProviderKey = "app";

// The plugin that tells the chassis type.
constexpr const char *kChassisPlugin = "hwsrc";

// Present with any value, every plugin counts as installed.
constexpr const char *kBypassVariable = "MNF_BYPASS_PLUGIN_INSTALL_CHECK";

}  // namespace qxadb
