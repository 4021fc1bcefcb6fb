// What a walk or a check of a file found, and the words for it.
#pragma once

#include <string>

namespace qxacs {

enum class FileVerdict {
  kUsable,
  kNoFile,            // nothing by that name (no link involved)
  kNotRegular,        // wanted a regular file (or a device): something else
  kNotDirectory,      // wanted a directory: something else
  kNotElf,            // plugin files: no ELF header, or not a shared object
  kForeign,           // plugin files: another ELF class, byte order or machine
  kTruncated,         // plugin files: a program header's range lies past the end
  kUntrustedOwner,    // the object, its directory or a link belongs to neither root nor this user
  kWritableByOthers,  // the object, or its directory (not sticky), is group- or world-writable
  kLinkLoop,          // more than 40 links, or links that lead round in a circle
  kDanglingLink,      // a link leads to nothing
  kHardLinked,        // a file of several links in a directory others may write (sticky)
  kCannotOpen,        // the walk failed for want of descriptors, memory or I/O: nothing is known
};

// Words for a verdict, for reasons and traces.
const char *describe(FileVerdict verdict);

// A refusal in words that name what refused it and, for the mode, the bit:
// "/etc/qxa is writable by others (mode 0777)", "/etc/qxa/x belongs to
// uid 4242, neither root nor this user"; other verdicts in the words of
// describe(), with the place.
std::string refusalText(FileVerdict verdict, const std::string &where);

}  // namespace qxacs
