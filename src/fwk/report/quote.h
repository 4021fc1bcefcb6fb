// Names and texts shown in one-line messages: the framework's reasons, its
// load trace and the front end's messages quote them the same way.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace qxacs {

// The longest part of a text that a message shows; the rest is "...".
constexpr size_t kShownMax = 255;

// `text` with '"', '\\', control and non-ASCII bytes escaped (\t, \n,
// \xNN), cut to kShownMax characters of the original followed by "...".
std::string escaped(std::string_view text);

// escaped(text) in double quotes.
std::string quoted(std::string_view text);

// A name of ASCII letters and digits as it is, any other name quoted.
std::string shownName(std::string_view name);

// Copies `text` into `out` (room for `room` bytes, NUL included) with its
// controls escaped (\t, \n, \xNN; the C1 controls U+0080..U+009F byte by
// byte), and so every byte that is not part of well-formed UTF-8; other
// characters stay as they are. It is cut before an escape or character
// that does not fit. A reason or trace line holds outside text
// (directories, the dynamic loader's words): it stays one line, and no
// terminal control reaches the screen. Allocates nothing.
void copyPrintable(char *out, size_t room, const char *text);

// `format` with `args` (which the caller has started), cut to fit `out`,
// then copyPrintable() into `out`. Allocates nothing.
template <size_t N>
void formatPrintable(char (&out)[N], const char *format, va_list args) {
  char raw[N];
  // clang-analyzer 14 loses the caller's va_start on the way here.
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  if (std::vsnprintf(raw, sizeof raw, format, args) < 0) {
    raw[0] = '\0';
  }
  copyPrintable(out, N, raw);
}

// copyPrintable() of the whole of `text`, for the front end's lines that
// show a setting (a directory) as it was given.
std::string printable(const std::string &text);

}  // namespace qxacs
