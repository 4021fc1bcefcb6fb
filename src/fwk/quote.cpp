/*
 * Makes text fit for display in two ways. The std::string functions escape quotes, backslashes and
 * every byte outside printable ASCII, and cut long input. copyPrintable fills a fixed buffer
 * without allocating and escapes control characters only, so quotes, backslashes and bytes from
 * 0x80 up pass unchanged.
 */
#include "quote.h"

#include <cstdio>
#include <cstring>

namespace qxacs {
namespace {

bool isLetterOrDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void appendEscaped(std::string &out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      break;
  }
  if (c < 0x20 || c >= 0x7f) {
    // Four characters and the NUL, as in \x1b.
    char hex[5];
    (void)std::snprintf(hex, sizeof hex, "\\x%02x", c);
    out += hex;
  } else {
    out += static_cast<char>(c);
  }
}

}  // namespace

std::string escaped(std::string_view text) {
  std::string out;
  // The limit counts input bytes; escapes can make the result up to four times longer.
  const std::string_view part = text.substr(0, kShownMax);
  for (const char c : part) {
    appendEscaped(out, static_cast<unsigned char>(c));
  }
  if (part.size() < text.size()) {
    out += "...";
  }
  return out;
}

void copyPrintable(char *out, size_t room, const char *text) {
  if (room == 0) {
    return;
  }
  size_t used = 0;
  for (; *text != '\0'; ++text) {
    const auto c = static_cast<unsigned char>(*text);
    char piece[5] = {static_cast<char>(c), '\0'};
    if (c == '\t' || c == '\n' || c == '\r') {
      piece[0] = '\\';
      piece[1] = c == '\t' ? 't' : c == '\n' ? 'n' : 'r';
      piece[2] = '\0';
    } else if (c < 0x20 || c == 0x7f) {
      (void)std::snprintf(piece, sizeof piece, "\\x%02x", c);
    }
    const size_t length = std::strlen(piece);
    // Keeps a byte for the NUL and never splits an escape: with room 8 and 4 used, \x1b would need
    // 9, so copying stops there.
    if (used + length >= room) {
      break;
    }
    std::memcpy(out + used, piece, length);
    used += length;
  }
  out[used] = '\0';
}

std::string quoted(std::string_view text) { return '"' + escaped(text) + '"'; }

std::string shown(std::string_view name) {
  // An empty name is quoted, as it would otherwise vanish from a message.
  bool plain = !name.empty() && name.size() <= kShownMax;
  for (const char c : name) {
    plain = plain && isLetterOrDigit(static_cast<unsigned char>(c));
  }
  return plain ? std::string(name) : quoted(name);
}

}  // namespace qxacs
