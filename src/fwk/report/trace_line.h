// One line of the load trace, as the framework writes it and as the front
// end reads it back:
//
//   qxa[4242]: OK   libfull.so: loaded /opt/p/libfull.so
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qxacs::trace {

enum class Status { Ok, No, Fail };

// Writes the line of `text` by process `pid` into `out` (room for `room`
// bytes, at least 2), its newline included and no NUL; a text too long is
// cut. Returns the line's length. Allocates nothing.
size_t formatLine(char *out, size_t room, int pid, Status status, const char *text);

struct Line {
  Status status;
  std::string_view text;
};

// A line as formatLine writes it, without its newline; nullopt for any
// other text.
std::optional<Line> parseLine(std::string_view line);

}  // namespace qxacs::trace
