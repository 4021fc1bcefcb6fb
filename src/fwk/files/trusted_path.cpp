#include "trusted_path.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

namespace qxacs::trusted_path {

namespace {

// Once the kernel has said it has no openat2 (valgrind has none either),
// it is not asked again: every walk takes the long way.
std::atomic<bool> gNoOpenat2{false};

}  // namespace

int openWithoutLinks(const std::string &dir) {
  if (gNoOpenat2.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  struct open_how how {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const int fd = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, dir.c_str(), &how, sizeof how));
  if (fd < 0 && errno == ENOSYS) {
    gNoOpenat2.store(true, std::memory_order_relaxed);
  }
  return fd;
}

namespace {

constexpr int kMaxLinks = 40;       // as the kernel's own limit
constexpr size_t kComponents = 16;  // enough for most paths without growing

bool trustedOwner(uid_t owner) { return owner == 0 || owner == geteuid(); }

bool writableByOthers(mode_t mode) { return (mode & (S_IWGRP | S_IWOTH)) != 0; }

bool sticky(mode_t mode) { return (mode & S_ISVTX) != 0; }

// What a failed open or look says of the name: that nothing is there (or
// nothing this process could see). Anything else (out of descriptors or
// memory, an I/O error) says nothing, and must not let a search go on.
bool absent(int error) {
  return error == ENOENT || error == ENOTDIR || error == EACCES || error == ENAMETOOLONG;
}

struct Component {
  std::string name;
  bool fromLink;  // read from a link's target: missing, it makes the link dangle
};

// The components still to walk, the next one last, so that a link's
// target goes ahead of the rest without moving it.
using Rest = std::vector<Component>;

// Puts the components of `path` ahead of `rest`, "" and "." dropped.
void pushFront(Rest &rest, std::string_view path, bool fromLink) {
  const size_t before = rest.size();
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    if (!name.empty() && name != ".") {
      rest.push_back({std::string(name), fromLink});
    }
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
  }
  std::reverse(rest.begin() + static_cast<std::ptrdiff_t>(before), rest.end());
}

int openRoot() { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }

class Walk {
 public:
  Walk(Want want, Opened &out) : want_(want), out_(out) {}
  Walk(const Walk &) = delete;
  Walk &operator=(const Walk &) = delete;
  ~Walk() { closeFd(cur_); }

  void run(const std::string &path) {
    const size_t slash = path.rfind('/');
    std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
    cur_ = openWithoutLinks(dir);
    if (cur_ >= 0) {
      curPath_ = slash == 0 ? std::string() : std::move(dir);
      const std::string_view base = std::string_view(path).substr(slash + 1);
      // The usual last component needs no list of the rest.
      if (!base.empty() && base != "." && base != "..") {
        if (!visit(Component{std::string(base), false}, true)) {
          return;
        }
      } else {
        pushFront(rest_, base, false);
      }
    } else if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) {
      out_.verdict = FileVerdict::kNoFile;
      return;
    } else if (cur_ = openRoot(); cur_ >= 0) {
      rest_.reserve(kComponents);
      pushFront(rest_, path, false);
    } else {
      cannotOpen(path);
      return;
    }
    while (step()) {
    }
  }

 private:
  // One component; false when the walk has ended (out_ then says how).
  bool step() {
    if (rest_.empty()) {
      // The path ended in a directory ("/", "..", or a link to one).
      finishAtDirectory();
      return false;
    }
    const Component c = std::move(rest_.back());
    rest_.pop_back();
    return visit(c, rest_.empty());
  }

  bool visit(const Component &c, bool last) {
    if (!last || c.name == "..") {
      const int next = openat(cur_, c.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next >= 0) {
        enter(next, c.name);
        return true;
      }
      if (errno != ENOTDIR && errno != ELOOP) {
        return missing(c, errno);
      }
    }
    struct stat st {};
    if (fstatat(cur_, c.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return missing(c, errno);
    }
    if (S_ISLNK(st.st_mode)) {
      return follow(c, st);
    }
    if (!last) {
      return missing(c, ENOTDIR);  // a file where a directory should be
    }
    finish(c.name, st);
    return false;
  }

  void enter(int next, const std::string &name) {
    closeFd(cur_);
    cur_ = next;
    if (name != "..") {
      curPath_ += '/' + name;
    } else if (const size_t slash = curPath_.rfind('/'); slash != std::string::npos) {
      curPath_.erase(slash);
    }
  }

  bool refuse(FileVerdict verdict, std::string where) {
    out_.verdict = verdict;
    out_.where = std::move(where);
    return false;
  }

  bool missing(const Component &c, int error) {
    if (!absent(error)) {
      return cannotOpen(curPath_ + '/' + c.name);
    }
    return refuse(c.fromLink ? FileVerdict::kDanglingLink : FileVerdict::kNoFile,
                  curPath_ + '/' + c.name);
  }

  bool cannotOpen(std::string where) { return refuse(FileVerdict::kCannotOpen, std::move(where)); }

  // A link is followed only where no one else could have made or
  // repointed it.
  bool follow(const Component &link, const struct stat &linkStat) {
    const std::string linkPath = curPath_ + '/' + link.name;
    if (++links_ > kMaxLinks) {
      return refuse(FileVerdict::kLinkLoop, linkPath);
    }
    struct stat holder {};
    if (fstat(cur_, &holder) != 0) {
      return cannotOpen(linkPath);
    }
    if (const FileVerdict v = judgeHolder(holder); v != FileVerdict::kUsable) {
      return refuse(v, curPath_.empty() ? "/" : curPath_);
    }
    if (sticky(holder.st_mode) && !trustedOwner(linkStat.st_uid)) {
      return refuse(FileVerdict::kUntrustedOwner, linkPath);
    }
    char target[PATH_MAX];
    const ssize_t n = readlinkat(cur_, link.name.c_str(), target, sizeof target);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) {
      return refuse(FileVerdict::kDanglingLink, linkPath);
    }
    const std::string_view text(target, static_cast<size_t>(n));
    if (text.front() == '/') {
      const int root = openRoot();
      if (root < 0) {
        return cannotOpen(linkPath);
      }
      closeFd(cur_);
      cur_ = root;
      curPath_.clear();
    }
    // Whatever follows the link in the path is still the caller's text.
    pushFront(rest_, text, true);
    return true;
  }

  void finishAtDirectory() {
    const int parent = openat(cur_, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int parentError = errno;
    const int self = openat(cur_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int selfError = errno;
    // The directory reached is named in its parent.
    const size_t slash = curPath_.rfind('/');
    std::string name = slash == std::string::npos ? std::string() : curPath_.substr(slash + 1);
    std::string holder =
        slash == std::string::npos || slash == 0 ? std::string("/") : curPath_.substr(0, slash);
    if (curPath_.empty()) {
      holder.clear();  // the root, its own holder
    }
    settle(self, parent, std::move(holder), std::move(name), parent < 0 ? parentError : selfError);
  }

  // `name` in cur_ is no link: open it as wanted and judge it.
  void finish(const std::string &name, const struct stat &st) {
    if (!isWanted(st)) {
      refuse(FileVerdict::kNotRegular, curPath_ + '/' + name);
      return;
    }
    if (want_ == Want::kStatusOnly) {
      lookAt(st, name);
      return;
    }
    if (want_ == Want::kDirectory && !S_ISDIR(st.st_mode)) {
      refuse(FileVerdict::kNotDirectory, curPath_ + '/' + name);
      return;
    }
    // Looked at before it is opened, so that nothing unwanted is opened;
    // opened without following a link and without blocking, and looked
    // at again through the descriptor, which is what counts.
    const int flags = openFlags();
    const int fd = openat(cur_, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    // A link put in its place since the look (ELOOP) is no absence.
    const int openError = errno;
    settle(fd, std::exchange(cur_, -1), curPath_.empty() ? std::string("/") : std::move(curPath_),
           name, openError);
  }

  // Judges a file by the status taken without following a link, then
  // the directory that holds it, opening neither.
  void lookAt(const struct stat &st, const std::string &name) {
    struct stat hst {};
    FileVerdict v = fstat(cur_, &hst) != 0 ? FileVerdict::kNoFile : judgeObject(st);
    bool holderJudged = false;
    if (v == FileVerdict::kUsable) {
      v = judgeHolder(hst);
      holderJudged = true;
    }
    std::string dir = curPath_.empty() ? std::string("/") : std::move(curPath_);
    if (v != FileVerdict::kUsable) {
      refuse(v, holderJudged ? dir : joined(dir, name));
      return;
    }
    out_.verdict = v;
    out_.st = st;
    out_.dirFd.reset(std::exchange(cur_, -1));
    out_.name = name;
    out_.dirPath = std::move(dir);
  }

  // "dir/name", "/name" for the root.
  static std::string joined(const std::string &dir, const std::string &name) {
    return dir == "/" ? '/' + name : dir + '/' + name;
  }

  // Takes both descriptors and judges the object, then its holder; keeps
  // them only when both pass. `dir` and `name` say where the object is
  // (`dir` empty for the root itself); `openError`: the errno of a failed
  // open.
  void settle(int fd, int holder, std::string dir, std::string name, int openError) {
    out_.fd.reset(fd);
    out_.dirFd.reset(holder);
    struct stat hst {};
    FileVerdict v = FileVerdict::kUsable;
    bool atHolder = false;
    if (fd < 0 || holder < 0) {
      v = absent(openError) ? FileVerdict::kNoFile : FileVerdict::kCannotOpen;
    } else if (fstat(fd, &out_.st) != 0 || fstat(holder, &hst) != 0) {
      v = FileVerdict::kCannotOpen;
    } else if (want_ != Want::kDirectory && !isWanted(out_.st)) {
      v = FileVerdict::kNotRegular;  // replaced after the look
    } else if (v = judgeReached(out_.st); v == FileVerdict::kUsable) {
      v = want_ == Want::kDevice ? judgeClosedHolder(hst) : judgeHolder(hst);
      atHolder = true;
      if (v == FileVerdict::kUsable) {
        v = judgeLinksIn(out_.st, hst);
        atHolder = false;
      }
    }
    if (v != FileVerdict::kUsable) {
      const std::string path = dir.empty() ? std::string("/") : joined(dir, name);
      refuse(v, atHolder ? (dir.empty() ? std::string("/") : dir) : path);
      out_.fd.reset();
      out_.dirFd.reset();
      return;
    }
    out_.verdict = v;
    out_.name = std::move(name);
    out_.dirPath = dir.empty() ? std::string("/") : std::move(dir);
  }

  // For a regular file or a device, whether `st` is one; a directory is
  // told apart by the caller, with its own verdict.
  bool isWanted(const struct stat &st) const {
    switch (want_) {
      case Want::kRegularFile:
      case Want::kStatusOnly:
        return S_ISREG(st.st_mode);
      case Want::kDevice:
        return S_ISCHR(st.st_mode);
      case Want::kDirectory:
        break;
    }
    return true;
  }

  int openFlags() const {
    switch (want_) {
      case Want::kRegularFile:
      case Want::kStatusOnly:
        return O_RDONLY | O_NONBLOCK | O_NOCTTY;
      case Want::kDevice:
        return O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY;
      case Want::kDirectory:
        break;
    }
    return O_RDONLY | O_DIRECTORY;
  }

  FileVerdict judgeReached(const struct stat &st) const {
    switch (want_) {
      case Want::kRegularFile:
      case Want::kStatusOnly:
        return judgeObject(st);
      case Want::kDevice:
        return judgeDeviceOwner(st);
      case Want::kDirectory:
        break;
    }
    return judgeHolder(st);
  }

  Want want_;
  Opened &out_;
  int cur_ = -1;
  std::string curPath_;  // the walked path of cur_, "" for the root
  Rest rest_;
  int links_ = 0;
};

}  // namespace

FileVerdict judgeObject(const struct stat &st) {
  if (!trustedOwner(st.st_uid)) {
    return FileVerdict::kUntrustedOwner;
  }
  return writableByOthers(st.st_mode) ? FileVerdict::kWritableByOthers : FileVerdict::kUsable;
}

FileVerdict judgeHolder(const struct stat &st) {
  if (!S_ISDIR(st.st_mode)) {
    return FileVerdict::kNotDirectory;
  }
  if (!trustedOwner(st.st_uid)) {
    return FileVerdict::kUntrustedOwner;
  }
  return writableByOthers(st.st_mode) && !sticky(st.st_mode) ? FileVerdict::kWritableByOthers
                                                             : FileVerdict::kUsable;
}

FileVerdict judgeDeviceOwner(const struct stat &st) {
  return trustedOwner(st.st_uid) ? FileVerdict::kUsable : FileVerdict::kUntrustedOwner;
}

FileVerdict judgeClosedHolder(const struct stat &st) {
  const FileVerdict v = judgeHolder(st);
  return v == FileVerdict::kUsable && writableByOthers(st.st_mode) ? FileVerdict::kWritableByOthers
                                                                   : v;
}

FileVerdict judgeLinksIn(const struct stat &file, const struct stat &holder) {
  const bool othersMayLink = sticky(holder.st_mode) && writableByOthers(holder.st_mode);
  return othersMayLink && S_ISREG(file.st_mode) && file.st_nlink > 1 ? FileVerdict::kHardLinked
                                                                     : FileVerdict::kUsable;
}

Opened open(const std::string &path, Want want) {
  Opened out;
  if (path.empty() || path.front() != '/') {
    return out;
  }
  Walk walk(want, out);
  walk.run(path);
  return out;
}

}  // namespace qxacs::trusted_path
