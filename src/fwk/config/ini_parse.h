// The INI syntax of the framework's configuration files.
//
//   ; comment            # comment
//   [section]
//   key = value
//
// Blanks (spaces, tabs) around names and values are trimmed; CRLF line
// ends and a UTF-8 byte-order mark are accepted; lines may be of any
// length. Names compare exactly, case included. The first occurrence of a
// key in a section wins, also across repeated sections. A line that starts
// with '[' but has no ']' ends the current section; its keys, up to the
// next "[name]" line, belong to none. Other lines that fit none of the
// forms are skipped.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace qxacs::ini {

std::optional<std::string_view> findValue(std::string_view text, std::string_view section,
                                          std::string_view key);

// The first value of the key in the section, later repeats included,
// that passes `test`: for a key that counts wherever it is set.
using ValueTest = bool (*)(std::string_view value);
std::optional<std::string_view> valuePassing(std::string_view text, std::string_view section,
                                             std::string_view key, ValueTest test);

// The answers of findValue for every section and key of a text, looked up
// without reading the text again. Holds views into the text, which must
// outlive it.
class Index {
 public:
  explicit Index(std::string_view text);
  std::optional<std::string_view> find(std::string_view section, std::string_view key) const;
  std::optional<std::string_view> valuePassing(std::string_view section, std::string_view key,
                                               ValueTest test) const;
  // The sections that hold a key, each once, in byte order.
  const std::vector<std::string_view> &sections() const { return sections_; }

 private:
  struct Entry {
    std::string_view section;
    std::string_view key;
    std::string_view value;
  };
  static bool before(const Entry &a, const Entry &b);
  std::vector<Entry> entries_;  // by section, then key, then file order
  std::vector<std::string_view> sections_;
};

// The names of the "[section]" lines, in file order, repeats included.
std::vector<std::string_view> sectionNames(std::string_view text);

}  // namespace qxacs::ini
