// Opening a file or a directory by a path that no one but root or this
// process's user could have pointed elsewhere.
//
// The path is walked one component at a time with descriptors, as the
// kernel would walk it, but a symbolic link is followed only where the
// directory holding it obeys the rules below and, in a sticky directory,
// the link's own owner is root or this process's effective user (the
// kernel's protected_symlinks rule; a link's own mode is always 0777 and
// says nothing). At most 40 links are followed. The object reached is
// opened once, and everything said of it is said of that descriptor: a
// rename, a swap of directories or a repointed link after the walk
// changes nothing about what the caller holds.
//
// The rules, for the object reached and the directory that really holds
// it (the one the last component was opened in, after every link):
//  - its owner is root or this process's effective user;
//  - it is writable by neither group nor others; a directory may be, when
//    it is sticky (then only its owner and a file's own owner may rename or
//    remove the file, and the file's own rights decide).
// A directory reached as the object is judged as a holder. Directories
// passed through on the way are not judged: whoever can rename them can
// only put something there that is judged when reached.
#pragma once

#include <sys/stat.h>

#include <string>

#include "descriptor.h"
#include "file_verdict.h"

namespace qxacs {

namespace trusted_path {

// kDevice: a character device, opened for appending without blocking;
// its owner is judged, its mode is not (a terminal is writable by its
// group, /dev/null by all), and its directory by judgeClosedHolder().
// kStatusOnly: a regular file looked at and judged, with its holder, but
// not opened: fd stays -1, st is the file's own status and dirFd, when
// kUsable, the directory that holds it.
enum class Want { kRegularFile, kDirectory, kDevice, kStatusOnly };

// What a walk reached; its descriptors close when it goes.
struct Opened {
  FileVerdict verdict = FileVerdict::kNoFile;
  // The object: a regular file open for reading (without blocking), a
  // directory open for reading its entries, or a device open for
  // appending; none unless kUsable.
  OwnedFd fd;
  // The directory that really holds the object, an O_PATH descriptor;
  // none unless kUsable.
  OwnedFd dirFd;
  // The object's status, through fd.
  struct stat st {};
  // When kUsable: the object's own name in dirFd, and the walked path of
  // dirFd (after every link).
  std::string name;
  std::string dirPath;
  // For a refusal: the path, as walked, of what refused it (the object,
  // the directory holding it, or a link), so that a reason can name it.
  std::string where;
};

// Walks the absolute `path` under the rules and opens what it reaches as
// `want` says. A relative path is kNoFile. kNoFile means the path names
// nothing and no link was followed to a missing target; a search may go
// on to its next place. A link that leads to nothing is kDanglingLink, and
// a link loop kLinkLoop: like every other refusal, something is there,
// and a search stops at it. A walk that runs out of descriptors or memory
// on the way is kCannotOpen, never kNoFile: it knows nothing of the name.
Opened open(const std::string &path, Want want);

// The absolute directory `dir` as an O_PATH descriptor, in one system call,
// when no link lies on the way; -1 with errno ELOOP when one does (or the
// kernel lacks the call: then errno tells that too). Nothing is judged.
int openWithoutLinks(const std::string &dir);

// The rules alone, on a status: whether an object, or the directory
// holding one, with this status passes (kUsable) or why not.
FileVerdict judgeObject(const struct stat &st);
FileVerdict judgeHolder(const struct stat &st);
// A device: by its owner alone (see Want::kDevice).
FileVerdict judgeDeviceOwner(const struct stat &st);
// A directory that only its owner may write, sticky or not: one whose
// every entry is taken as the owner's (a drop-in directory), or that holds
// a device (anyone may link a device of root's into a sticky directory
// where fs.protected_hardlinks is off). judgeHolder(), without the
// sticky exception.
FileVerdict judgeClosedHolder(const struct stat &st);
// A regular file in a sticky directory that others may write: the kernel
// lets anyone link a file there that they may not write (unless
// fs.protected_hardlinks is on), and the link's maker cannot be told, so a
// file of more than one link there is refused, as another user's link is.
FileVerdict judgeLinksIn(const struct stat &file, const struct stat &holder);

}  // namespace trusted_path
}  // namespace qxacs
