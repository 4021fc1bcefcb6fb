#include "config_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "ini_parse.h"
#include "settings.h"

namespace qxacs::config {
namespace {

constexpr std::string_view kIni = ".ini";

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool isDropInName(std::string_view name) {
  return name.size() > kIni.size() && name.front() != '.' && endsWith(name, kIni);
}

std::string cannotOpen(int error) { return std::string("cannot open: ") + std::strerror(error); }

// Reads the regular file at `path` into the set. A file that is not there
// is left out; one that is there and cannot be read is refused, unless
// `quietIfOther` passes over what is no regular file.
void readFile(FileSet &set, const std::string &path, bool quietIfOther, bool *read) {
  if (auto text = readRegularFile(path)) {
    set.files.push_back(File{path, std::move(*text)});
    *read = true;
    return;
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      set.refused.push_back(Refused{path, cannotOpen(errno)});
    }
  } else if (!S_ISREG(st.st_mode)) {
    if (!quietIfOther) {
      set.refused.push_back(Refused{path, "not a regular file"});
    }
  } else {
    set.refused.push_back(Refused{path, "cannot read"});
  }
}

struct CloseDir {
  void operator()(DIR *dir) const { (void)closedir(dir); }
};

// The drop-in file names of the directory, in byte order.
std::optional<std::vector<std::string>> dropInNames(FileSet &set) {
  const std::unique_ptr<DIR, CloseDir> dir(opendir(set.dropIns.c_str()));
  if (!dir) {
    if (errno != ENOENT) {
      set.refused.push_back(
          Refused{set.dropIns, errno == ENOTDIR ? "not a directory" : cannotOpen(errno)});
    }
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent *entry = readdir(dir.get())) {
    if (isDropInName(entry->d_name)) {
      names.emplace_back(entry->d_name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

FileSet read(const std::string &dir, const std::string &name) {
  FileSet set;
  set.mainPath = dir + '/' + name;
  readFile(set, set.mainPath, false, &set.mainRead);
  if (!endsWith(name, kIni)) {
    return set;
  }
  set.dropIns = dir + '/' + name.substr(0, name.size() - kIni.size()) + ".d";
  if (const auto names = dropInNames(set)) {
    set.dropInsRead = true;
    bool unused = false;
    for (const std::string &file : *names) {
      readFile(set, set.dropIns + '/' + file, true, &unused);
    }
  }
  return set;
}

std::string whatWasRead(const FileSet &set) {
  const std::string dropIns = set.dropIns + "/*.ini";
  if (set.mainRead && set.dropInsRead) {
    return set.mainPath + " and " + dropIns;
  }
  return set.dropInsRead ? dropIns : set.mainPath;
}

std::optional<Found> find(const FileSet &set, std::string_view section, std::string_view key) {
  for (const File &file : set.files) {
    if (const auto value = ini::findValue(file.text.view(), section, key)) {
      return Found{*value, &file};
    }
  }
  return std::nullopt;
}

std::vector<std::string_view> sectionNames(const FileSet &set) {
  std::vector<std::string_view> names;
  for (const File &file : set.files) {
    for (const std::string_view name : ini::sectionNames(file.text.view())) {
      if (std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(name);
      }
    }
  }
  return names;
}

bool anyHolds(const std::string &name, std::string_view section, std::string_view key,
              std::optional<std::string_view> value) {
  const FileSet set = read(configDir(), name);
  return std::any_of(set.files.begin(), set.files.end(), [&](const File &file) {
    const auto found = ini::findValue(file.text.view(), section, key);
    return found && (!value || *found == *value);
  });
}

}  // namespace qxacs::config
