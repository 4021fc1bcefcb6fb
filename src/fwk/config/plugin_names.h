// Which names name a plugin: the loader's name test, its lower case, the
// plugin of a library file, and the sections of the provider files that
// stand for a plugin. The framework's string calls, the isolation marks,
// the messages and the front end all take the rule from here.
#pragma once

#include <string>
#include <string_view>

namespace qxacs::names {

// ASCII letters and digits, whatever the locale.
bool isLetterOrDigit(char c);

// A plugin name: one or more ASCII letters and digits.
bool isPluginName(std::string_view name);

// ASCII lower case, whatever the locale.
char lower(char c);

// Whether `a` and `b` are the same but for ASCII case.
bool sameButCase(std::string_view a, std::string_view b);

// "foo" for "libfoo.so"; empty for any other form.
std::string pluginOfFile(std::string_view fileName);

// Whether a caller's name leads the loader to `plugin` (a lower-case
// name, as the loader names its file): a plugin name that lower-cases to
// it. The installation check looks a name up as the caller gave it, so
// each such name is a section that stands for the plugin ([Who] as well
// as [who] for libwho.so).
bool leadsTo(std::string_view name, std::string_view plugin);

}  // namespace qxacs::names
