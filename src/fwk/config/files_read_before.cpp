#include "files_read_before.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>

#include "wall_clock.h"

namespace qxacs::config {
namespace {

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

}  // namespace

void MainFile::takeHolder(trusted_path::Opened &walked, const std::string &path) {
  if (reachedItself(walked, path)) {
    holder_ = std::move(walked.dirFd);
  }
}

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

bool inPlace(const Known &known, const char *path) {
  return known->place && stillInPlace(path, known->identity, *known->place);
}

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

}  // namespace qxacs::config
