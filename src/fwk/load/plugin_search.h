// Where FWKLibLoad finds a plugin file, checked and opened: for mapping it
// here, or for handing its descriptor to another process.
#pragma once

#include <string>
#include <vector>

#include "files/files.h"

namespace qxacs::plugin_search {

enum class Outcome {
  kChecked,    // found in a search directory and passed its checks
  kRefused,    // found, and refused: the reason says why, the search is over
  kNotInDirs,  // in none of them: the dynamic loader's own search comes next
};

struct Found {
  Outcome outcome = Outcome::kNotInDirs;
  // kChecked: the plugin file's descriptor and that of its real directory.
  trusted_path::Opened file;
  // kChecked and kRefused: the path the search checked, for traces and
  // reasons (never a /proc name).
  std::string path;
};

// Looks for `fileName` in each of `dirs` in order; the first that holds
// it decides. Traces each directory without it; a refusal sets the reason.
Found find(const char *fileName, const std::vector<std::string_view> &dirs);

}  // namespace qxacs::plugin_search
