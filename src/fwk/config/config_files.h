// The INI files of one name in the configuration directory: the file
// itself, <dir>/<stem>.ini, and the drop-in files <dir>/<stem>.d/*.ini
// beside it, so that a package that ships a plugin installs a file of its
// own instead of editing another package's.
//
// They read as one file: the main file first, then the drop-in files in
// the byte order of their names (as `LC_ALL=C ls` lists them). For a
// section and a key, the first file whose section holds the key answers,
// as the first occurrence of a key answers within one file. A drop-in
// file is a regular file whose name ends in ".ini" and does not begin
// with '.'; anything else in the directory is passed over.
//
// The drop-in directory must be writable by its owner alone, sticky or
// not: anyone who may add a file there could add settings. One that
// others may write is refused as a whole, its files unread.
//
// A file or directory that is there but is refused, or cannot be opened
// or read to the end (out of descriptors or memory, an I/O error), is
// listed in `refused`, never taken for a missing one: a caller for whom
// every file counts fails on it.
//
// A configuration is there when the main file or the directory is: a
// directory without files is an empty, valid configuration (what a host
// with only the library installed finds); neither is a missing file.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"
#include "ini_parse.h"

namespace qxacs::config {

// One file read.
struct File {
  std::string path;
  FileText text;
  // Every answer of the text, for a file read before and not changed
  // since (those are asked again and again); null otherwise.
  std::shared_ptr<const ini::Index> index;
};

// The value of `key` in [section] of the file, as ini::findValue finds it.
std::optional<std::string_view> valueIn(const File &file, std::string_view section,
                                        std::string_view key);

// The first value of `key` in [section] of the file that passes `test`,
// as ini::valuePassing finds it.
std::optional<std::string_view> valuePassingIn(const File &file, std::string_view section,
                                               std::string_view key, ini::ValueTest test);

// A file or directory that is there but was not read, and why.
struct Refused {
  std::string path;
  std::string why;
  // Not the kind of file the set is made of (a directory where the main
  // file should be, a file for the drop-in directory): it holds no
  // settings, so none is missed by leaving it out.
  bool otherKind = false;
};

struct FileSet {
  std::string mainPath;  // <dir>/<name>
  std::string dropIns;   // <dir>/<stem>.d; empty for a name without ".ini"
  bool mainRead = false;
  bool dropInsRead = false;
  std::vector<File> files;  // in the order in which they answer
  std::vector<Refused> refused;
  // Whether there is a configuration at all.
  bool there() const { return mainRead || dropInsRead; }
};

// The set of `name` (a bare file name) in `dir`, read in order. `enough`,
// when given, is asked after each file read, and ends the reading when it
// says so: the files after it are not looked at.
FileSet read(std::string_view dir, std::string_view name,
             const std::function<bool(const File &)> &enough = nullptr);

// What a set read, for messages: "/etc/qxa/qxprv32.ini",
// "/etc/qxa/qxprv32.d/*.ini", or both joined by " and ".
std::string whatWasRead(const FileSet &set);

struct Found {
  std::string_view value;
  const File *file;
};

// The value that answers for `key` in [section], and the file it is in.
std::optional<Found> find(const FileSet &set, std::string_view section, std::string_view key);

// Reads into `set` only as much of the set of `name` in `dir` as answers
// for `key` in [section] (a host's question mostly ends at the main
// file), and finds the answer; not found, `set` holds the whole set.
std::optional<Found> lookUp(FileSet &set, std::string_view dir, std::string_view name,
                            std::string_view section, std::string_view key);

// The answer of the main file of `name` in `dir`, when it was read before
// and is still in place (as a read would find it, with no walk, no read,
// no copy): its value for `key` in [section], if it holds one, and whether
// that file is the whole set (no drop-in directory beside it). nullopt
// when only a read can tell.
struct Quick {
  std::optional<std::string_view> value;
  bool whole = false;
  std::shared_ptr<const void> keep;  // the bytes `value` views
};
std::optional<Quick> quickLookUp(std::string_view dir, std::string_view name,
                                 std::string_view section, std::string_view key);

// That main file itself, found as quickLookUp finds it (its path left
// empty), and whether it is the whole set; nullopt when only a read can
// tell.
struct QuickFile {
  File file;
  bool whole = false;
};
std::optional<QuickFile> quickFile(std::string_view dir, std::string_view name);

// The sections of one file that hold a key, each at least once.
std::vector<std::string_view> sectionsOf(const File &file);

// The section names of the set, each once, in the order they first appear.
std::vector<std::string_view> sectionNames(const FileSet &set);

// The value that answers for `key` in [section] across the set of `name`
// in the configuration directory, as FWKReadINIFileValue reads it.
std::optional<std::string> valueOf(const std::string &name, std::string_view section,
                                   std::string_view key);

// Whether any file of the set of `name` in the configuration directory
// holds [section] with `key` and, where `value` is given, that value
// (compared exactly). A file's own first occurrence of the key counts.
bool anyHolds(const std::string &name, std::string_view section, std::string_view key,
              std::optional<std::string_view> value = std::nullopt);

}  // namespace qxacs::config
