/*
 * Builds one trace line and takes one apart again, with the same brackets and status words on both
 * sides, so a change to kOpen, kClose or kWords changes writer and reader together. formatLine
 * works in the caller's buffer, and parseLine returns a view into the line it was given, which
 * must outlive the result.
 */
#include "trace_line.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace qxacs::trace {
namespace {

constexpr std::string_view kOpen = "qxa[";
constexpr std::string_view kClose = "]: ";

// Each word as wide as the others, so that the texts line up.
struct Word {
  Status status;
  const char *text;
};
constexpr std::array<Word, 3> kWords = {{
    {Status::Ok, "OK  "},
    {Status::No, "--  "},
    {Status::Fail, "FAIL"},
}};
constexpr size_t kWordSize = 4;

const char *wordOf(Status status) {
  for (const Word &w : kWords) {
    if (w.status == status) {
      return w.text;
    }
  }
  return "?   ";
}

}  // namespace

size_t formatLine(char *out, size_t room, int pid, Status status, const char *text) {
  const int used =
      std::snprintf(out, room - 1, "%.*s%d%.*s%s %s", static_cast<int>(kOpen.size()), kOpen.data(),
                    pid, static_cast<int>(kClose.size()), kClose.data(), wordOf(status), text);
  // snprintf reports the length it wanted, not what fitted, hence the min. With room 10 it stores
  // at most 8 characters, and the newline replaces its NUL at index 8, giving length 9.
  size_t length = used < 0 ? 0 : std::min(static_cast<size_t>(used), room - 2);
  out[length++] = '\n';
  return length;
}

std::optional<Line> parseLine(std::string_view line) {
  if (line.substr(0, kOpen.size()) != kOpen) {
    return std::nullopt;
  }
  const size_t close = line.find(kClose, kOpen.size());
  const std::string_view pid = line.substr(kOpen.size(), close - kOpen.size());
  // Without a kClose the count above wraps and substr clamps it, so `close` must be tested before
  // it is used below.
  if (close == std::string_view::npos || pid.empty() ||
      !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::string_view rest = line.substr(close + kClose.size());
  for (const Word &w : kWords) {
    if (rest.substr(0, kWordSize) == w.text && rest.size() > kWordSize && rest[kWordSize] == ' ') {
      return Line{w.status, rest.substr(kWordSize + 1)};
    }
  }
  return std::nullopt;
}

}  // namespace qxacs::trace
