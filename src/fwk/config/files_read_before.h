// The files read before: what was read of each configuration file, kept
// so that a load that finds a file unchanged takes its bytes again.
//
// A file whose identity (device, inode, size, modification and change
// times) is what it was when it was read holds the same bytes, so a load
// that finds it so takes those bytes instead of opening and reading it
// again. The file found there now, and the directory holding it, are
// judged at every read: by a walk, or by two statuses where those tell
// as much (Place, below).

#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "files/files.h"
#include "ini_parse.h"

namespace qxacs::config {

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

// What reading the main file leaves for the drop-in lookup beside it: the
// directory that holds the file when the walk reached the file with no
// link on the way, and what is remembered of the file and its place.
class MainFile {
 public:
  int holderFd() const { return holder_.get(); }
  // Keeps the directory the walk held, when it reached the file itself.
  void takeHolder(trusted_path::Opened &walked, const std::string &path);
  void closeHolder() { holder_.reset(); }
  // Its place, looked at before the drop-in lookup.
  Known known;

 private:
  OwnedFd holder_;
};

// Remembers what was read of the file at `path`, when it is settled.
Known remember(const std::string &path, const trusted_path::Opened &walked, const FileText &text);

// The drop-in directory is missing beside the main file, looked up after
// its place was looked at: so it stays missing while the place is as it
// was then.
void rememberNoDropIns(const MainFile &main);

// What is remembered of the file at `path`; null for nothing.
Known knownAs(std::string_view path);

// Whether the file remembered as `known` is at `path` as it was, told by
// two statuses (false where only a walk can tell).
bool inPlace(const Known &known, const char *path);

// The file at `path` as read before, when it is usable and the same file;
// null otherwise, and then it is read (or refused) anew.
Known readAgain(const std::string &path, MainFile *main);

// Whether the drop-in directory beside the main file is missing, told
// without a walk of its own: known so, or nothing of that name (ENOENT,
// nothing less) in the directory that holds the main file.
bool knownMissing(const std::string &dropIns, const MainFile &main);

}  // namespace qxacs::config
