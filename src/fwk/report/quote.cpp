#include "quote.h"

#include <cstdio>
#include <cstring>

#include "config/config.h"

namespace qxacs {
namespace {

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
  const std::string_view part = text.substr(0, kShownMax);
  for (const char c : part) {
    appendEscaped(out, static_cast<unsigned char>(c));
  }
  if (part.size() < text.size()) {
    out += "...";
  }
  return out;
}

namespace {

bool isContinuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// The length of the well-formed UTF-8 sequence at `s` (of 2 to 4 bytes:
// no overlong form, no surrogate, nothing past U+10FFFF), or 0. The
// terminating NUL is no continuation byte, so nothing is read past it.
size_t sequenceAt(const unsigned char *s) {
  // A lead byte's length and the range of its first continuation byte.
  struct Lead {
    unsigned char from, to, length, secondFrom, secondTo;
  };
  static constexpr Lead kLeads[] = {
      {0xc2, 0xdf, 2, 0x80, 0xbf}, {0xe0, 0xe0, 3, 0xa0, 0xbf}, {0xe1, 0xec, 3, 0x80, 0xbf},
      {0xed, 0xed, 3, 0x80, 0x9f}, {0xee, 0xef, 3, 0x80, 0xbf}, {0xf0, 0xf0, 4, 0x90, 0xbf},
      {0xf1, 0xf3, 4, 0x80, 0xbf}, {0xf4, 0xf4, 4, 0x80, 0x8f},
  };
  for (const Lead &lead : kLeads) {
    if (s[0] < lead.from || s[0] > lead.to) {
      continue;
    }
    if (s[1] < lead.secondFrom || s[1] > lead.secondTo) {
      return 0;
    }
    for (size_t i = 2; i < lead.length; ++i) {
      if (!isContinuation(s[i])) {
        return 0;
      }
    }
    return lead.length;
  }
  return 0;
}

// The C1 controls U+0080..U+009F, written C2 80 .. C2 9F.
bool isC1(const unsigned char *s, size_t length) {
  return length == 2 && s[0] == 0xc2 && s[1] <= 0x9f;
}

// The text that stands for the character or byte at `s`, and how many
// bytes of `s` it stands for.
size_t printableAt(const unsigned char *s, char (&piece)[5]) {
  const unsigned char c = s[0];
  if (c == '\t' || c == '\n' || c == '\r') {
    piece[0] = '\\';
    piece[1] = c == '\t' ? 't' : c == '\n' ? 'n' : 'r';
    piece[2] = '\0';
    return 1;
  }
  if (c >= 0x20 && c < 0x7f) {
    piece[0] = static_cast<char>(c);
    piece[1] = '\0';
    return 1;
  }
  const size_t length = c < 0x80 ? 0 : sequenceAt(s);
  if (length != 0 && !isC1(s, length)) {
    std::memcpy(piece, s, length);
    piece[length] = '\0';
    return length;
  }
  // A control, or a byte that begins no well-formed sequence: escaped
  // alone, so the bytes after it are looked at afresh.
  (void)std::snprintf(piece, sizeof piece, "\\x%02x", c);
  return 1;
}

}  // namespace

void copyPrintable(char *out, size_t room, const char *text) {
  if (room == 0) {
    return;
  }
  size_t used = 0;
  const auto *s = reinterpret_cast<const unsigned char *>(text);
  while (*s != '\0') {
    char piece[5];
    const size_t taken = printableAt(s, piece);
    const size_t length = std::strlen(piece);
    if (used + length >= room) {
      break;
    }
    std::memcpy(out + used, piece, length);
    used += length;
    s += taken;
  }
  out[used] = '\0';
}

std::string printable(const std::string &text) {
  // An escape is four bytes for one.
  std::string out(4 * text.size() + 1, '\0');
  copyPrintable(out.data(), out.size(), text.c_str());
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string quoted(std::string_view text) { return '"' + escaped(text) + '"'; }

std::string shownName(std::string_view name) {
  const bool plain = name.size() <= kShownMax && names::isPluginName(name);
  return plain ? std::string(name) : quoted(name);
}

}  // namespace qxacs
