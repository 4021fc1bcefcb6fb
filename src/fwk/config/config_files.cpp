#include "config_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "files/files.h"
#include "ini_parse.h"
#include "settings.h"
#include "wall_clock.h"

namespace qxacs::config {
namespace {

constexpr std::string_view kIni = ".ini";

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool isDropInName(std::string_view name) {
  return name.size() > kIni.size() && name.front() != '.' && endsWith(name, kIni);
}

// ---- files read before -------------------------------------------------
//
// A file whose identity (device, inode, size, modification and change
// times) is what it was when it was read holds the same bytes, so a load
// that finds it so takes those bytes instead of opening and reading it
// again. The file found there now, and the directory holding it, are
// judged at every read: by a walk, or by two statuses where those tell
// as much (below).

// A file that the walk reached by its own path, with no link on the way,
// in a directory that only its owner may write, is looked at again by two
// statuses instead of a walk: the file's, by its path, and its
// directory's. A file of one link that is still itself (its change time
// moves with every rename, link, chmod and chown) is in no other
// directory; a directory that is still itself has the owner, mode and
// entries it had, so a drop-in directory missing beside the file is still
// missing. The way is not walked again: a link put on it later is judged
// once the file or its directory changes, and until then the bytes are
// still those the walk found, which a link repointed elsewhere could not
// give.
struct Place {
  std::string dirPath;
  FileIdentity dir;
};

// What was read of a file, as it was; replaced, never changed, but for
// what is learnt of its drop-in directory.
struct Remembered {
  FileIdentity identity;
  FileText text;
  std::shared_ptr<const ini::Index> index;
  std::optional<Place> place;
  std::atomic<bool> noDropIns{false};  // known only with the place
};

using Known = std::shared_ptr<Remembered>;

// Enough for the provider file set of a few configuration directories.
constexpr size_t kRemembered = 64;
// Longer than one tick of the clock that stamps files: a file changed
// within it could change again with the same times and size, so it is not
// remembered until it is older.
constexpr long long kSettleNs = 50'000'000;

std::mutex gRememberedMutex;
std::map<std::string, Known, std::less<>> gRemembered;

long long nanoseconds(const timespec &t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; }

bool settled(const struct stat &st) {
  const timespec now = wallClock();
  const long long newest = std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim));
  return nanoseconds(now) - newest > kSettleNs;
}

bool reachedItself(const trusted_path::Opened &walked, const std::string &path) {
  return walked.dirPath.size() + 1 + walked.name.size() == path.size() &&
         path.starts_with(walked.dirPath) && path.ends_with('/' + walked.name);
}

// The place of `walked` when two statuses can stand in for its walk.
std::optional<Place> placeOf(const trusted_path::Opened &walked, const std::string &path) {
  struct stat st {};
  if (!walked.dirFd.valid() || !reachedItself(walked, path) || walked.st.st_nlink != 1 ||
      fstat(walked.dirFd.get(), &st) != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
      !settled(st)) {
    return std::nullopt;
  }
  return Place{walked.dirPath, identityOf(st)};
}

// Whether the file at `path` and the directory holding it are still the
// ones remembered, and pass the rules as they are now: whose they may be
// depends on this process's effective user, which may have changed.
bool stillInPlace(const char *path, const FileIdentity &file, const Place &place) {
  struct stat st {};
  if (fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      st.st_nlink != 1 || !(identityOf(st) == file) ||
      trusted_path::judgeObject(st) != FileVerdict::kUsable) {
    return false;
  }
  return stat(place.dirPath.c_str(), &st) == 0 && identityOf(st) == place.dir &&
         trusted_path::judgeHolder(st) == FileVerdict::kUsable;
}

// What reading the main file leaves for the drop-in lookup beside it: the
// directory that holds the file when the walk reached the file with no
// link on the way, and what is remembered of the file and its place.
class MainFile {
 public:
  int holderFd() const { return holder_.get(); }
  void takeHolder(trusted_path::Opened &walked, const std::string &path) {
    if (reachedItself(walked, path)) {
      holder_ = std::move(walked.dirFd);
    }
  }
  void closeHolder() { holder_.reset(); }
  // Its place, looked at before the drop-in lookup.
  Known known;

 private:
  OwnedFd holder_;
};

Known remember(const std::string &path, const trusted_path::Opened &walked, const FileText &text) {
  const struct stat &st = walked.st;
  if (static_cast<off_t>(text.size) != st.st_size || !settled(st)) {
    return nullptr;
  }
  auto known = std::make_shared<Remembered>();
  known->identity = identityOf(st);
  known->text = text;
  known->index = std::make_shared<const ini::Index>(text.view());
  known->place = placeOf(walked, path);
  const std::lock_guard lock(gRememberedMutex);
  if (gRemembered.size() >= kRemembered) {
    gRemembered.clear();
  }
  gRemembered.insert_or_assign(path, known);
  return known;
}

// The drop-in directory is missing beside the main file, looked up after
// its place was looked at: so it stays missing while the place is as it
// was then.
void rememberNoDropIns(const MainFile &main) {
  if (main.known && main.known->place) {
    main.known->noDropIns = true;
  }
}

Known knownAs(std::string_view path) {
  const std::lock_guard lock(gRememberedMutex);
  const auto it = gRemembered.find(path);
  return it != gRemembered.end() ? it->second : nullptr;
}

// Whether the file remembered as `known` is at `path` as it was, told by
// two statuses (false where only a walk can tell).
bool inPlace(const Known &known, const char *path) {
  return known->place && stillInPlace(path, known->identity, *known->place);
}

// Puts `now` where `was` is remembered, or forgets `was` when `now` is
// null; nothing when another reader has replaced it meanwhile.
void replaceKnown(const std::string &path, const Known &was, Known now) {
  const std::lock_guard lock(gRememberedMutex);
  const auto it = gRemembered.find(path);
  if (it == gRemembered.end() || it->second != was) {
    return;
  }
  if (now) {
    it->second = std::move(now);
  } else {
    gRemembered.erase(it);
  }
}

// The file at `path` as read before, when it is usable and the same file;
// null otherwise, and then it is read (or refused) anew.
Known readAgain(const std::string &path, MainFile *main) {
  Known known = knownAs(path);
  if (!known) {
    return nullptr;
  }
  if (!inPlace(known, path.c_str())) {
    trusted_path::Opened looked = trusted_path::open(path, trusted_path::Want::kStatusOnly);
    if (looked.verdict != FileVerdict::kUsable || !(known->identity == identityOf(looked.st))) {
      replaceKnown(path, known, nullptr);
      return nullptr;
    }
    // Walked anew: the drop-in directory is looked up again.
    auto now = std::make_shared<Remembered>();
    now->identity = known->identity;
    now->text = known->text;
    now->index = known->index;
    now->place = placeOf(looked, path);
    replaceKnown(path, known, now);
    known = std::move(now);
    if (main != nullptr) {
      main->takeHolder(looked, path);
    }
  }
  if (main != nullptr) {
    main->known = known;
  }
  return known;
}

// Whether the drop-in directory beside the main file is missing, told
// without a walk of its own: known so, or nothing of that name (ENOENT,
// nothing less) in the directory that holds the main file.
bool knownMissing(const std::string &dropIns, const MainFile &main) {
  if (main.known && main.known->noDropIns) {
    return true;
  }
  struct stat st {};
  const std::string name = dropIns.substr(dropIns.rfind('/') + 1);
  if (main.holderFd() >= 0) {
    return fstatat(main.holderFd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
  }
  // Looked at by two statuses: the directory is opened to look in it, and
  // counts only while it is the one remembered.
  if (!main.known || !main.known->place) {
    return false;
  }
  const Place &place = *main.known->place;
  const OwnedFd dir(trusted_path::openWithoutLinks(place.dirPath));
  return dir.valid() && fstat(dir.get(), &st) == 0 && identityOf(st) == place.dir &&
         fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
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
