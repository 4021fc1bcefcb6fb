// String helpers. ASCII only, independent of the locale.
#include "qxacs.h"
#include "trace.h"

namespace {
bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
}  // namespace

extern "C" {

// Zero means yes: "full" gives 0, while "a-b" gives 1 at the '-', as do null and the empty name.
QXACS_API int FWKIsASCIIAlphaNumeric(const astring *name) {
  QXACS_NOTE(IsASCIIAlphaNumeric, name, 0);
  // An empty name is no plugin name.
  if (name == nullptr || *name == '\0') {
    return 1;
  }
  for (const astring *p = name; *p != '\0'; ++p) {
    if (!isAsciiAlnum(static_cast<unsigned char>(*p))) {
      return 1;
    }
  }
  return 0;
}

// Counts units before the terminating zero, not characters; null counts as 0.
QXACS_API size_t FWKUniStrlen(const ustring *text) {
  QXACS_NOTE(UniStrlen, nullptr, text);
  size_t n = 0;
  if (text != nullptr) {
    while (text[n] != 0) {
      ++n;
    }
  }
  return n;
}

// Changes the caller's buffer in place, so it must be writable, and returns the same pointer, null
// included. Bytes outside 'A'..'Z' stay.
QXACS_API astring *strlwr(astring *text) {
  QXACS_NOTE(Strlwr, text, 0);
  if (text != nullptr) {
    for (astring *p = text; *p != '\0'; ++p) {
      if (*p >= 'A' && *p <= 'Z') {
        *p = static_cast<astring>(*p - 'A' + 'a');
      }
    }
  }
  return text;
}

}  // extern "C"
