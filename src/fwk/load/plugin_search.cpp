/*
 * Tries one path per directory and stops at the first verdict other than kNoFile, so a refused
 * file in an early directory hides a usable one further on. A usable file is returned still open;
 * a refusal leaves its reason behind for the caller to report.
 */
#include "plugin_search.h"

#include <cstring>

#include "files/files.h"
#include "report/report.h"

namespace qxacs::plugin_search {

Found find(const char *fileName, const std::vector<std::string_view> &dirs) {
  Found found;
  for (const std::string_view dir : dirs) {
    found.path.clear();
    found.path.reserve(dir.size() + 1 + std::strlen(fileName));
    found.path.append(dir).append(1, '/').append(fileName);
    found.file = plugin_file::open(found.path);
    if (found.file.verdict == plugin_file::Verdict::kNoFile) {
      if (trace::on()) {
        // The length goes in explicitly because a string_view need not end in a NUL.
        trace::line(trace::Status::No, "%s: not in %.*s", fileName, static_cast<int>(dir.size()),
                    dir.data());
      }
      continue;
    }
    if (found.file.verdict == plugin_file::Verdict::kUsable) {
      found.outcome = Outcome::kChecked;
      return found;
    }
    // What refused it is named when that is not the file itself.
    const char *why = plugin_file::describe(found.file.verdict);
    const std::string &where = found.file.where;
    if (where.empty() || where == found.path) {
      reason::fail("%s: %s: %s", fileName, found.path.c_str(), why);
    } else {
      reason::fail("%s: %s: %s (%s)", fileName, found.path.c_str(), why, where.c_str());
    }
    found.outcome = Outcome::kRefused;
    return found;
  }
  found.outcome = Outcome::kNotInDirs;
  // Still holds the last directory's path, where nothing was found.
  found.path.clear();
  return found;
}

}  // namespace qxacs::plugin_search
