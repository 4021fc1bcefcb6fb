/*
 * Turns the outcome of a file check into text for reasons and traces. Each verdict has a fixed
 * phrase; a refusal over mode or owner is instead worded from a fresh look at the path that caused
 * it. When that look fails, the fixed phrase and the path are used.
 */
#include "file_verdict.h"

#include <sys/stat.h>

#include <cstdio>

namespace qxacs {

const char *describe(FileVerdict verdict) {
  switch (verdict) {
    case FileVerdict::kUsable:
      return "usable";
    case FileVerdict::kNoFile:
      return "no such file";
    case FileVerdict::kNotRegular:
      return "not a regular file";
    case FileVerdict::kNotDirectory:
      return "not a directory";
    case FileVerdict::kNotElf:
      return "not an ELF shared object";
    case FileVerdict::kForeign:
      return "an ELF file of another class or machine than this process";
    case FileVerdict::kTruncated:
      return "cut short: its program headers reach past the end of the file";
    case FileVerdict::kUntrustedOwner:
      return "the file, its directory or a link on the way belongs to neither root nor this user";
    case FileVerdict::kWritableByOthers:
      return "the file or its directory is writable by group or others";
    case FileVerdict::kLinkLoop:
      return "too many symbolic links on the way (a loop?)";
    case FileVerdict::kDanglingLink:
      return "a symbolic link on the way leads to nothing";
    case FileVerdict::kHardLinked:
      return "a hard link in a directory others may write (its maker cannot be told)";
    case FileVerdict::kCannotOpen:
      return "could not be opened or looked at (out of descriptors or memory?)";
  }
  // Reached only by a value that is none of the enumerators.
  return "unknown";
}

std::string refusalText(FileVerdict verdict, const std::string &where) {
  // lstat reports on a link itself, not its target, since the link may be what was refused. The
  // status is that of now, not of the check.
  struct stat st {};
  const bool known = lstat(where.c_str(), &st) == 0;
  // Holds only the short wording; the path is joined as a string, so its length does not matter.
  char text[80];
  // Write permission for others is named before the group's: mode 0777 gives "others", 0775 "its
  // group".
  if (known && verdict == FileVerdict::kWritableByOthers) {
    (void)std::snprintf(text, sizeof text, " is writable by %s (mode %04o)",
                        (st.st_mode & S_IWOTH) != 0 ? "others" : "its group",
                        static_cast<unsigned>(st.st_mode) & 07777U);
    return where + text;
  }
  if (known && verdict == FileVerdict::kUntrustedOwner) {
    (void)std::snprintf(text, sizeof text, " belongs to uid %u, neither root nor this user",
                        static_cast<unsigned>(st.st_uid));
    return where + text;
  }
  return std::string(describe(verdict)) + " (" + where + ")";
}

}  // namespace qxacs
