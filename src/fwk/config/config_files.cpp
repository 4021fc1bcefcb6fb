#include "config_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "files/files.h"
#include "files_read_before.h"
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

// ---- reading -------------------------------------------------------------

std::string cannotRead(int error) { return std::string("cannot read: ") + std::strerror(error); }

// A walk's "no file" stands also for a name this process may not reach
// (EACCES): only a look that finds nothing by that name says that no
// setting is there.
bool surelyAbsent(const std::string &path) {
  struct stat st {};
  return lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// What a walk found missing: left out when surely so, else a file there
// but not read.
void notFound(FileSet &set, const std::string &path) {
  if (!surelyAbsent(path)) {
    set.refused.push_back(Refused{path, cannotRead(EACCES)});
  }
}

// Reads the regular file at `path` into the set, walked under the owner
// and mode rules of plugin files: what others could have written or
// pointed elsewhere is refused and counts as not there. A file that is not
// there is left out; what is no regular file is refused, unless
// `quietIfOther` passes over it.
void readFile(FileSet &set, const std::string &path, bool quietIfOther, bool *read,
              MainFile *main = nullptr) {
  if (const Known known = readAgain(path, main)) {
    set.files.push_back(File{path, known->text, known->index});
    *read = true;
    return;
  }
  trusted_path::Opened opened = trusted_path::open(path, trusted_path::Want::kRegularFile);
  switch (opened.verdict) {
    case FileVerdict::kUsable:
      if (auto text = readRegularFile(std::move(opened.fd), opened.st)) {
        Known known = remember(path, opened, *text);
        set.files.push_back(File{path, std::move(*text), known ? known->index : nullptr});
        if (main != nullptr) {
          main->takeHolder(opened, path);
          main->known = std::move(known);
        }
        *read = true;
      } else {
        set.refused.push_back(Refused{path, cannotRead(errno)});
      }
      return;
    case FileVerdict::kNoFile:
      notFound(set, path);
      return;
    case FileVerdict::kNotRegular:
      if (!quietIfOther) {
        set.refused.push_back(Refused{path, "not a regular file", true});
      }
      return;
    default:
      set.refused.push_back(Refused{path, "refused: " + refusalText(opened.verdict, opened.where)});
      return;
  }
}

struct CloseDir {
  void operator()(DIR *dir) const { (void)closedir(dir); }
};

// The drop-in file names of the directory, in byte order; nullopt when
// there is no directory, or it is refused.
std::optional<std::vector<std::string>> dropInNames(FileSet &set, const MainFile &main) {
  if (knownMissing(set.dropIns, main)) {
    rememberNoDropIns(main);
    return std::nullopt;
  }
  trusted_path::Opened opened = trusted_path::open(set.dropIns, trusted_path::Want::kDirectory);
  // Not remembered: a walk's "no file" may be a directory this user could
  // not open, which may become readable with nothing else changed.
  if (opened.verdict == FileVerdict::kNoFile) {
    notFound(set, set.dropIns);
    return std::nullopt;
  }
  if (opened.verdict == FileVerdict::kNotDirectory) {
    set.refused.push_back(Refused{set.dropIns, "not a directory", true});
    return std::nullopt;
  }
  if (opened.verdict != FileVerdict::kUsable) {
    set.refused.push_back(
        Refused{set.dropIns, "refused: " + refusalText(opened.verdict, opened.where)});
    return std::nullopt;
  }
  // Every file in it is read: being sticky is no defence against files
  // added by others, so it is refused as a whole, before its entries.
  if (const FileVerdict v = trusted_path::judgeClosedHolder(opened.st); v != FileVerdict::kUsable) {
    set.refused.push_back(Refused{set.dropIns, "refused: " + refusalText(v, set.dropIns)});
    return std::nullopt;
  }
  const std::unique_ptr<DIR, CloseDir> dir(fdopendir(opened.fd.get()));
  if (!dir) {
    set.refused.push_back(Refused{set.dropIns, cannotRead(errno)});
    return std::nullopt;
  }
  (void)opened.fd.release();  // the directory stream owns it now
  std::vector<std::string> names;
  errno = 0;
  while (const dirent *entry = readdir(dir.get())) {
    if (isDropInName(entry->d_name)) {
      names.emplace_back(entry->d_name);
    }
  }
  // A list cut short by an error would drop the files after it.
  if (errno != 0) {
    set.refused.push_back(Refused{set.dropIns, cannotRead(errno)});
    return std::nullopt;
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

FileSet read(std::string_view dir, std::string_view name,
             const std::function<bool(const File &)> &enough) {
  FileSet set;
  // Whether the file just read, if one was, ends the reading.
  const auto ends = [&](size_t before) {
    return enough && set.files.size() > before && enough(set.files.back());
  };
  set.mainPath.reserve(dir.size() + 1 + name.size());
  set.mainPath.append(dir).append(1, '/').append(name);
  MainFile main;
  readFile(set, set.mainPath, false, &set.mainRead, &main);
  if (ends(0) || !endsWith(name, kIni)) {
    return set;
  }
  set.dropIns.reserve(set.mainPath.size() - kIni.size() + 2);
  set.dropIns.append(set.mainPath, 0, set.mainPath.size() - kIni.size()).append(".d");
  const auto names = dropInNames(set, main);
  main.closeHolder();
  if (names) {
    set.dropInsRead = true;
    bool unused = false;
    for (const std::string &file : *names) {
      const size_t before = set.files.size();
      readFile(set, set.dropIns + '/' + file, true, &unused);
      if (ends(before)) {
        break;
      }
    }
  }
  return set;
}

std::optional<std::string_view> valueIn(const File &file, std::string_view section,
                                        std::string_view key) {
  return file.index ? file.index->find(section, key)
                    : ini::findValue(file.text.view(), section, key);
}

std::optional<std::string_view> valuePassingIn(const File &file, std::string_view section,
                                               std::string_view key, ini::ValueTest test) {
  return file.index ? file.index->valuePassing(section, key, test)
                    : ini::valuePassing(file.text.view(), section, key, test);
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
    if (const auto value = valueIn(file, section, key)) {
      return Found{*value, &file};
    }
  }
  return std::nullopt;
}

std::vector<std::string_view> sectionsOf(const File &file) {
  return file.index ? file.index->sections() : ini::sectionNames(file.text.view());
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

std::optional<Found> lookUp(FileSet &set, std::string_view dir, std::string_view name,
                            std::string_view section, std::string_view key) {
  // The answer is taken where it was found: the text stays in the set, so
  // that a file is searched once. One captured reference keeps the
  // function object in place, with no allocation.
  struct Query {
    std::string_view section;
    std::string_view key;
    std::optional<std::string_view> value;
  } query{section, key, std::nullopt};
  set = read(dir, name, [&query](const File &file) {
    query.value = valueIn(file, query.section, query.key);
    return query.value.has_value();
  });
  if (!query.value) {
    return std::nullopt;
  }
  return Found{*query.value, &set.files.back()};
}

std::optional<QuickFile> quickFile(std::string_view dir, std::string_view name) {
  // The path in place, with no allocation: the remembered files are
  // looked up by a view.
  char path[PATH_MAX];
  const size_t length = dir.size() + 1 + name.size();
  if (length >= sizeof path) {
    return std::nullopt;
  }
  std::memcpy(path, dir.data(), dir.size());
  path[dir.size()] = '/';
  std::memcpy(path + dir.size() + 1, name.data(), name.size());
  path[length] = '\0';
  const Known known = knownAs(std::string_view(path, length));
  if (!known || !known->index || !inPlace(known, path)) {
    return std::nullopt;
  }
  QuickFile quick;
  quick.file.text = known->text;
  quick.file.index = known->index;
  quick.whole = known->noDropIns || !endsWith(name, kIni);
  return quick;
}

std::optional<Quick> quickLookUp(std::string_view dir, std::string_view name,
                                 std::string_view section, std::string_view key) {
  auto file = quickFile(dir, name);
  if (!file) {
    return std::nullopt;
  }
  Quick quick;
  quick.value = file->file.index->find(section, key);
  quick.whole = file->whole;
  quick.keep = std::move(file->file.text.bytes);
  return quick;
}

std::optional<std::string> valueOf(const std::string &name, std::string_view section,
                                   std::string_view key) {
  FileSet set;
  const auto found = lookUp(set, configDir(), name, section, key);
  return found ? std::optional<std::string>(found->value) : std::nullopt;
}

bool anyHolds(const std::string &name, std::string_view section, std::string_view key,
              std::optional<std::string_view> value) {
  const FileSet set = read(configDir(), name);
  return std::any_of(set.files.begin(), set.files.end(), [&](const File &file) {
    const auto found = valueIn(file, section, key);
    return found && (!value || *found == *value);
  });
}

}  // namespace qxacs::config
