#include "config_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "ini_parse.h"
#include "settings.h"
#include "trusted_path.h"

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
// again. The path is still walked and the file and the directory holding
// it judged at every read, on the file found there now.

struct Identity {
  dev_t dev;
  ino_t ino;
  off_t size;
  timespec modified;
  timespec changed;
};

Identity identityOf(const struct stat &st) {
  return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool operator==(const timespec &a, const timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool operator==(const Identity &a, const Identity &b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.modified == b.modified &&
         a.changed == b.changed;
}

struct Remembered {
  Identity identity;
  FileText text;
};

// Enough for the provider file set of a few configuration directories.
constexpr size_t kRemembered = 64;
// Longer than one tick of the clock that stamps files: a file changed
// within it could change again with the same times and size, so it is not
// remembered until it is older.
constexpr long long kSettleNs = 50'000'000;

std::mutex gRememberedMutex;
std::map<std::string, Remembered> gRemembered;

long long nanoseconds(const timespec &t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; }

bool settled(const struct stat &st) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long newest = std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim));
  return nanoseconds(now) - newest > kSettleNs;
}

void remember(const std::string &path, const struct stat &st, const FileText &text) {
  if (static_cast<off_t>(text.size) != st.st_size || !settled(st)) {
    return;
  }
  const std::lock_guard lock(gRememberedMutex);
  if (gRemembered.size() >= kRemembered) {
    gRemembered.clear();
  }
  gRemembered.insert_or_assign(path, Remembered{identityOf(st), FileText{text.bytes, text.size}});
}

// The bytes of the file at `path` when it is usable and the one read
// before; nullopt otherwise, and then it is read (or refused) anew.
// The directory that holds a file reached with no link on the way; the
// drop-in directory beside the file is looked up in it.
class Holder {
 public:
  Holder() = default;
  Holder(const Holder &) = delete;
  Holder &operator=(const Holder &) = delete;
  ~Holder() { reset(-1); }
  int fd() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) {
      (void)close(fd_);
    }
    fd_ = fd;
  }
  // Takes the holder of `walked` when the walk reached `path` itself.
  void takeFrom(trusted_path::Opened &walked, const std::string &path) {
    if (walked.dirPath.size() + 1 + walked.name.size() == path.size() &&
        path.starts_with(walked.dirPath) && path.ends_with('/' + walked.name)) {
      reset(walked.releaseDirFd());
    }
  }

 private:
  int fd_ = -1;
};

std::optional<FileText> readAgain(const std::string &path, Holder *holder) {
  {
    const std::lock_guard lock(gRememberedMutex);
    if (gRemembered.find(path) == gRemembered.end()) {
      return std::nullopt;
    }
  }
  trusted_path::Opened looked = trusted_path::open(path, trusted_path::Want::kStatusOnly);
  const std::lock_guard lock(gRememberedMutex);
  const auto it = gRemembered.find(path);
  if (it == gRemembered.end()) {
    return std::nullopt;
  }
  if (looked.verdict != FileVerdict::kUsable || !(it->second.identity == identityOf(looked.st))) {
    gRemembered.erase(it);
    return std::nullopt;
  }
  if (holder != nullptr) {
    holder->takeFrom(looked, path);
  }
  return FileText{it->second.text.bytes, it->second.text.size};
}

// ---- reading -------------------------------------------------------------

// Reads the regular file at `path` into the set, walked under the owner
// and mode rules of plugin files: what others could have written or
// pointed elsewhere is refused and counts as not there. A file that is not
// there is left out; what is no regular file is refused, unless
// `quietIfOther` passes over it.
void readFile(FileSet &set, const std::string &path, bool quietIfOther, bool *read,
              Holder *holder = nullptr) {
  if (auto text = readAgain(path, holder)) {
    set.files.push_back(File{path, std::move(*text)});
    *read = true;
    return;
  }
  trusted_path::Opened opened = trusted_path::open(path, trusted_path::Want::kRegularFile);
  switch (opened.verdict) {
    case FileVerdict::kUsable:
      if (auto text = readRegularFile(opened.releaseFd(), opened.st)) {
        remember(path, opened.st, *text);
        set.files.push_back(File{path, std::move(*text)});
        if (holder != nullptr) {
          holder->takeFrom(opened, path);
        }
        *read = true;
      } else {
        set.refused.push_back(Refused{path, "cannot read"});
      }
      return;
    case FileVerdict::kNoFile:
      return;
    case FileVerdict::kNotRegular:
      if (!quietIfOther) {
        set.refused.push_back(Refused{path, "not a regular file"});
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
std::optional<std::vector<std::string>> dropInNames(FileSet &set, const Holder &holder) {
  // Nothing of that name in the directory that holds the main file is no
  // directory, and needs no walk of its own.
  struct stat st {};
  const std::string name = set.dropIns.substr(set.dropIns.rfind('/') + 1);
  if (holder.fd() >= 0 && fstatat(holder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
      errno == ENOENT) {
    return std::nullopt;
  }
  trusted_path::Opened opened = trusted_path::open(set.dropIns, trusted_path::Want::kDirectory);
  if (opened.verdict == FileVerdict::kNoFile) {
    return std::nullopt;
  }
  if (opened.verdict != FileVerdict::kUsable) {
    set.refused.push_back(
        Refused{set.dropIns, opened.verdict == FileVerdict::kNotDirectory
                                 ? "not a directory"
                                 : "refused: " + refusalText(opened.verdict, opened.where)});
    return std::nullopt;
  }
  const std::unique_ptr<DIR, CloseDir> dir(fdopendir(opened.fd));
  if (!dir) {
    set.refused.push_back(Refused{set.dropIns, "cannot read"});
    return std::nullopt;
  }
  (void)opened.releaseFd();  // the directory stream owns it now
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

FileSet read(const std::string &dir, const std::string &name,
             const std::function<bool(const File &)> &enough) {
  FileSet set;
  // Whether the file just read, if one was, ends the reading.
  const auto ends = [&](size_t before) {
    return enough && set.files.size() > before && enough(set.files.back());
  };
  set.mainPath = dir + '/' + name;
  Holder holder;
  readFile(set, set.mainPath, false, &set.mainRead, &holder);
  if (ends(0) || !endsWith(name, kIni)) {
    return set;
  }
  set.dropIns = dir + '/' + name.substr(0, name.size() - kIni.size()) + ".d";
  const auto names = dropInNames(set, holder);
  holder.reset(-1);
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

std::optional<Found> lookUp(FileSet &set, const std::string &dir, const std::string &name,
                            std::string_view section, std::string_view key) {
  // The answer is taken where it was found: the text stays in the set, so
  // that a file is searched once.
  std::optional<std::string_view> value;
  set = read(dir, name, [&](const File &file) {
    value = ini::findValue(file.text.view(), section, key);
    return value.has_value();
  });
  if (!value) {
    return std::nullopt;
  }
  return Found{*value, &set.files.back()};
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
    const auto found = ini::findValue(file.text.view(), section, key);
    return found && (!value || *found == *value);
  });
}

}  // namespace qxacs::config
